"""Result files of 2D cells: saved and loaded bit for bit, hostile files refused
by file and field before an array is read."""

import io
import json
import os
import tempfile
import unittest
import zipfile

import numpy as np

from _support import norvane as nv

MATERIAL = nv.preset("5CB")
CELL = nv.Cell2D.ffs(columns=16, rows=7)


def members(path):
    with zipfile.ZipFile(path) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist()}


def write(path, content):
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for name, data in content.items():
            archive.writestr(name, data)
    return path


def npy(array):
    buffer = io.BytesIO()
    np.save(buffer, array, allow_pickle=False)
    return buffer.getvalue()


def with_meta(content, change):
    meta = json.loads(str(np.load(io.BytesIO(content["metadata.npy"]))[()]))
    change(meta)
    changed = dict(content)
    changed["metadata.npy"] = npy(np.array(json.dumps(meta)))
    return changed


class Files(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="norvane-2d-files-")
        cls.state = nv.equilibrium(MATERIAL, CELL, 3.0)
        cls.series = nv.dynamics(MATERIAL, CELL, nv.Drive.switching(3.0, 2e-3, 2e-3, 1e-3),
                              solver=nv.Solver(rtol=1e-3))

    def test_round_trip_bit_for_bit(self):
        optics = nv.Optics(wavelength=600e-9)
        for result, arrays in ((self.state, ("x", "z", "z_stack", "director", "potential")),
                               (self.series, ("t", "voltages", "x", "z", "z_stack", "director",
                                           "potential", "energies"))):
            with self.subTest(kind=type(result).__name__):
                path = result.save(os.path.join(self.folder, type(result).__name__), optics)
                back = nv.load(path)
                self.assertIs(type(back), type(result))
                for name in arrays:
                    a, b = getattr(result, name), getattr(back, name)
                    self.assertEqual(a.shape, b.shape, name)
                    self.assertEqual(a.tobytes(), b.tobytes(), name)
                self.assertEqual(back.cell, result.cell)
                self.assertEqual(back.material, result.material)
                self.assertEqual(back.optics, optics)
        back = nv.load(self.state.save(os.path.join(self.folder, "again")))
        self.assertEqual(back.energy, self.state.energy)
        self.assertEqual(back.converged, self.state.converged)
        # The director is the same bits; the transmission is numpy's Jones
        # products per column, rounded by SIMD kernels that depend on CPU and
        # alignment: T in [0, 1] agrees to a few hundred ulps.
        self.assertAlmostEqual(nv.pixel_transmission(back), nv.pixel_transmission(self.state),
                               delta=1e-12)

    def refuse(self, content, *words):
        path = write(os.path.join(self.folder, "hostile.npz"), content)
        with self.assertRaises(nv.FileFormatError) as raised:
            nv.load(path)
        text = str(raised.exception)
        self.assertTrue(text.startswith(path), text)
        for word in words:
            self.assertIn(word, text)

    def test_hostile_files_are_refused_by_file_and_field(self):
        good = members(self.state.save(os.path.join(self.folder, "good")))
        run = members(self.series.save(os.path.join(self.folder, "good_run")))

        def cell(key, value, base=good):
            return with_meta(base, lambda m: m["cell"].__setitem__(key, value))

        def electrode(key, value):
            return with_meta(good, lambda m: m["cell"]["electrodes"][1].__setitem__(key, value))

        huge = dict(good)
        # a director header declaring far more than the member holds
        buffer = io.BytesIO()
        np.lib.format.write_array_header_1_0(buffer, {"descr": "<f8", "fortran_order": False,
                                                      "shape": (10 ** 6, 10 ** 6, 3)})
        huge["director.npy"] = buffer.getvalue()
        cases = [
            (cell("columns", 17), ["array x", "(17,)", "as the cell and drive say"]),
            (cell("rows", 10 ** 9), ["cell", "2^31"]),
            (cell("period", -1.0), ["cell", "cell2d.period", "(m)"]),
            (cell("gate", 1), ["cell", "unknown key", "'gate'"]),
            (cell("electrodes", {"interface": 0}), ["cell.electrodes", "list"]),
            (cell("electrodes", [{"interface": 0, "x0": 0.0, "width": 1e-6}] * 2000),
             ["cell.electrodes", "at most"]),
            (electrode("role", "__import__('os')"), ["cell.electrodes[1]", "electrode.role"]),
            (electrode("interface", 9), ["cell", "interface"]),
            (with_meta(good, lambda m: m["cell"]["below"][0].__setitem__("permittivity",
                                                                         "6.5")),
             ["cell.below[0]", "layer.permittivity"]),
            (with_meta(good, lambda m: m["cell"]["bottom"].__setitem__("tilt", 88.0)),
             ["cell.bottom", "anchoring.tilt", "radians"]),
            (with_meta(good, lambda m: m["scalars"].__setitem__("iterations", -1)),
             ["metadata.scalars.iterations"]),
            (with_meta(good, lambda m: m.__setitem__("kind", "Equilibrium3DResult")),
             ["metadata.kind", "Equilibrium2DResult"]),
            (with_meta(good, lambda m: m.__setitem__("drive", m["material"])),
             ["metadata.drive", "null"]),
            (with_meta(run, lambda m: m["scalars"].__setitem__("reached", 99)),
             ["metadata.scalars.reached"]),
            ({**run, "energies.npy": npy(np.zeros(3))}, ["array energies", "(3,)", "(M)"]),
            ({k: v for k, v in good.items() if k != "potential.npy"}, ["array potential",
                                                                        "missing"]),
            ({**good, "tilt.npy": good["x.npy"]}, ["array tilt", "not part"]),
            (huge, ["array director.npy", "declares shape"]),
        ]
        for content, words in cases:
            with self.subTest(words=words):
                self.refuse(content, *words)


if __name__ == "__main__":
    unittest.main()

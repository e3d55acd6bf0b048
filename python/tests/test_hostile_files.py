"""Result files from elsewhere: load() reads data only, and refuses every
file that is not a result of its format with a FileFormatError (a ValueError)
naming the file and the field, before any array is allocated."""

import io
import json
import os
import shutil
import struct
import sys
import tempfile
import unittest
import warnings
import zipfile

import numpy as np

from _support import norvane as nv

MATERIAL = nv.preset("5CB")


def members(path):
    with zipfile.ZipFile(path) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist()}


def write(path, content, compression=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", compression=compression) as archive:
        for name, data in content.items():
            archive.writestr(name, data)
    return path


def npy(array):
    buffer = io.BytesIO()
    np.save(buffer, array, allow_pickle=True)
    return buffer.getvalue()


def npy_header(shape, dtype):
    """An array header declaring `shape` of `dtype`, without its data."""
    buffer = io.BytesIO()
    np.lib.format.write_array_header_1_0(
        buffer, {"descr": np.lib.format.dtype_to_descr(np.dtype(dtype)),
                 "fortran_order": False, "shape": shape})
    return buffer.getvalue()


def metadata(content):
    return json.loads(str(np.load(io.BytesIO(content["metadata.npy"]))[()]))


def with_text(content, text):
    changed = dict(content)
    changed["metadata.npy"] = npy(np.array(text))
    return changed


def with_meta(content, change):
    meta = metadata(content)
    change(meta)
    return with_text(content, json.dumps(meta))


class HostileFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="norvane-hostile-")
        cell = nv.Cell.planar(5e-6, nodes=11)
        state = nv.equilibrium(MATERIAL, cell, 2.0)
        cls.state_path = state.save(os.path.join(cls.folder, "state.npz"),
                                    optics=nv.Optics(wavelength=600e-9))
        drive = nv.Drive(times=[0.0, 1e-4, 2e-4], voltages=[0.0, 3.0, 3.0])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", nv.ConvergenceWarning)
            run = nv.dynamics(MATERIAL, cell, drive)
        cls.run_path = run.save(os.path.join(cls.folder, "run.npz"))
        cls.state_content = members(cls.state_path)
        cls.run_content = members(cls.run_path)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="case-", dir=self.folder)

    def refuse(self, path, *words):
        """load(path) raises FileFormatError on one line naming the file and `words`."""
        with self.assertRaises(nv.FileFormatError) as raised:
            nv.load(path)
        text = str(raised.exception)
        self.assertIsInstance(raised.exception, ValueError)
        self.assertTrue(text.startswith(str(path)), text)
        self.assertNotIn("\n", text)
        for word in words:
            self.assertIn(word, text)
        return text

    def file(self, name, content, **options):
        return write(os.path.join(self.work, name), content, **options)

    def test_the_optics_class_names_no_code_to_run(self):
        # Each names a callable the reader would once have called with the
        # file's arguments: the command line (which would run the demo and
        # write into `target`), the package's __main__ (which runs the
        # command line on the host's argv and exits), and a module whose name
        # merely starts with "norvane", found in the working directory.
        target = os.path.join(self.work, "written")
        plugin = os.path.join(self.work, "plugin")
        os.makedirs(plugin)
        marker = os.path.join(self.work, "imported")
        with open(os.path.join(plugin, "norvanex_plugin.py"), "w") as handle:
            handle.write(f"open({marker!r}, 'w').close()\n\ndef f(**kw):\n    pass\n")
        cases = [
            ("norvane.cli:main", {"argv": ["demo", "--no-plots", "--output", target]}),
            ("norvane.__main__:x", {}),
            ("norvanex_plugin:f", {}),
            ("norvane.optics.stack:Optics.replace", {}),
        ]
        here = os.getcwd()
        sys.path.insert(0, plugin)
        os.chdir(plugin)
        try:
            for where, record in cases:
                with self.subTest(where):
                    def change(meta):
                        meta["optics_class"], meta["optics"] = where, record
                    path = self.file("optics.npz", with_meta(self.state_content, change))
                    self.refuse(path, "optics_class", where)
        finally:
            os.chdir(here)
            sys.path.remove(plugin)
        self.assertFalse(os.path.exists(target), "the file ran the demo")
        self.assertFalse(os.path.exists(marker), "the file imported a module")
        self.assertNotIn("norvanex_plugin", sys.modules)

    def test_hostile_files_are_refused_by_file_and_field(self):
        deep = 100000
        state, run = self.state_content, self.run_content

        def meta(change, base=state):
            return with_meta(base, change)

        def text(change, base=state):
            return with_text(base, change(json.dumps(metadata(base))))

        def replaced(name, data, base=state):
            return {**base, name: data}

        def without(name, base=state):
            return {k: v for k, v in base.items() if k != name}

        nested = text(lambda t: t.replace('"material": {', '"material": ' + "[" * deep
                                          + "]" * deep + ', "unused": {'))
        cases = [
            ("metadata nested deeper than the parser goes", nested, ["metadata", "nested"]),
            ("metadata a JSON list", with_text(state, "[1, 2, 3]"),
             ["metadata", "JSON object", "a list"]),
            ("metadata not JSON", with_text(state, "{'format': 1"), ["metadata", "not JSON"]),
            ("metadata numbers, not text", replaced("metadata.npy", npy(np.zeros(3))),
             ["metadata", "one text"]),
            ("format NaN", text(lambda t: t.replace('"format": 1', '"format": NaN')),
             ["metadata.format", "integer", "nan"]),
            ("format a string", meta(lambda m: m.update(format="2")),
             ["metadata.format", "integer", "'2'"]),
            ("format true", meta(lambda m: m.update(format=True)),
             ["metadata.format", "integer"]),
            ("a later format", meta(lambda m: m.update(format=2)),
             ["metadata.format", "2 is newer", "reads format 1", nv.__version__]),
            ("format 0", meta(lambda m: m.update(format=0)),
             ["metadata.format", "0 is not one"]),
            ("no format", meta(lambda m: m.pop("format")), ["metadata.format", "missing"]),
            ("unknown kind", meta(lambda m: m.update(kind="Optics")),
             ["metadata.kind", "'Optics'"]),
            ("missing scalars", meta(lambda m: m.pop("scalars")),
             ["metadata", "missing scalars"]),
            ("an unknown top-level key", meta(lambda m: m.update(code="x")),
             ["metadata", "unknown key", "'code'"]),
            ("unknown material key", meta(lambda m: m["material"].update(colour="red")),
             ["material", "'colour'", "k11"]),
            ("a material missing a constant", meta(lambda m: m["material"].pop("k33")),
             ["material", "missing k33"]),
            ("a material constant as text",
             meta(lambda m: m["material"].update(k11="6.4e-12")), ["material.k11", "str"]),
            ("a material a list", meta(lambda m: m.update(material=[1, 2])),
             ["material", "JSON object", "a list"]),
            ("an integer beyond any float", text(lambda t: t.replace(
                '"thickness": 5e-06', '"thickness": 1' + "0" * 400)), ["cell.thickness"]),
            ("ions not a list", meta(lambda m: m["cell"].update(ions=5)),
             ["cell.ions", "list"]),
            ("an ion with an unknown key",
             meta(lambda m: m["cell"].update(ions=[{"density": 0.0, "mobility": 0.0,
                                                    "diffusion": 0.0, "charge": 1.0,
                                                    "spin": 1}])),
             ["cell.ions[0]", "'spin'"]),
            ("a solver key unknown", meta(lambda m: m["solver"].update(threads=8)),
             ["solver", "'threads'"]),
            ("a solver value refused", meta(lambda m: m["solver"].update(max_passes=-1)),
             ["solver.max_passes"]),
            ("a scalar of the wrong type",
             meta(lambda m: m["scalars"].update(passes="many")),
             ["metadata.scalars.passes", "integer", "'many'"]),
            ("an unknown method", meta(lambda m: m["scalars"].update(method="exec")),
             ["metadata.scalars.method", "'exec'"]),
            ("equation names not text",
             meta(lambda m: m["scalars"].update(equation_names=[{"a": 1}])),
             ["metadata.scalars.equation_names"]),
            ("history rows beyond a solve's equations",
             meta(lambda m: m.update(residual_history_rows=10 ** 9)),
             ["metadata.residual_history_rows", "[0, 8]"]),
            ("a drive on an equilibrium", meta(lambda m: m.update(drive={"times": [0.0]})),
             ["metadata.drive", "null"]),
            ("a drive whose instants go back",
             meta(lambda m: m["drive"].update(times=[0.0, 2e-4, 1e-4]), run),
             ["drive.times", "decrease"]),
            ("a status that is not one", meta(lambda m: m["scalars"].update(status=0), run),
             ["metadata.scalars.status", "done"]),
            ("reached beyond the instants", meta(lambda m: m["scalars"].update(reached=9), run),
             ["metadata.scalars.reached", "3 instants"]),
            ("a cell of more nodes than the arrays",
             meta(lambda m: m["cell"].update(nodes=2 ** 31 - 1)),
             ["array", "shape (11,)", "2147483647"]),
            ("an array missing", without("tilt.npy"), ["array tilt", "missing"]),
            ("an array that is not part of the format", replaced("payload.npy", npy(b"x")),
             ["array payload", "not part"]),
            ("a member that is not an array", replaced("run.py", b"print(1)"),
             ["array run.py", "not an array"]),
            ("an array of the wrong shape", replaced("tilt.npy", npy(np.zeros(12))),
             ["array tilt", "(12,)", "(11,)"]),
            ("an array of the wrong type", replaced("tilt.npy", npy(np.zeros(11, np.int64))),
             ["array tilt", "int64", "float64"]),
            ("an object array (a pickle)", replaced("tilt.npy", npy(np.array([None] * 11))),
             ["array tilt.npy", "object", "numbers and text only"]),
            ("a header declaring 16 GiB",
             replaced("tilt.npy", npy_header((2 ** 31,), np.float64) + bytes(8)),
             ["array tilt.npy", "(2147483648,)", "16 GiB", "holds 8 bytes"]),
            ("a history row beyond the pass limit",
             replaced("residual_history_0.npy", npy(np.zeros(10 ** 6 + 1))),
             ["array residual_history_0", "1000000"]),
        ]
        for description, content, words in cases:
            with self.subTest(description):
                self.refuse(self.file("hostile.npz", content), *words)

    def test_the_zip_directory_bounds_what_a_member_decodes_to(self):
        # A member that claims to expand beyond what deflate can expand its
        # compressed bytes to: refused from the directory, before the array's
        # 4 GB are allocated. The member's header agrees with the claim, so
        # only the directory can tell.
        n = 2 ** 29 - 32
        header = npy_header((n,), np.float64)
        path = self.file("bomb.npz", {**self.state_content, "tilt.npy": header})
        claimed = len(header) + 8 * n
        with open(path, "r+b") as handle:
            data = bytearray(handle.read())
            entry = data.index(b"PK\x01\x02")
            while True:  # the central directory entry of tilt.npy
                name_length = struct.unpack_from("<H", data, entry + 28)[0]
                if data[entry + 46:entry + 46 + name_length] == b"tilt.npy":
                    break
                entry = data.index(b"PK\x01\x02", entry + 4)
            struct.pack_into("<I", data, entry + 24, claimed)
            handle.seek(0)
            handle.write(data)
        self.refuse(path, "array tilt.npy", "more than its", "compressed bytes")

    def test_files_that_are_not_archives(self):
        truncated = os.path.join(self.work, "truncated.npz")
        with open(self.state_path, "rb") as source, open(truncated, "wb") as target:
            data = source.read()
            target.write(data[:len(data) // 2])
        text_file = os.path.join(self.work, "notes.npz")
        with open(text_file, "w") as handle:
            handle.write("not a zip\n")
        empty = os.path.join(self.work, "empty.npz")
        open(empty, "w").close()
        commented = os.path.join(self.work, "commented.npz")
        shutil.copy(self.state_path, commented)
        with zipfile.ZipFile(commented, "a") as archive:
            archive.comment = b"x" * 100
        # A directory that claims more members than a result has (zipfile
        # would build one entry each, whatever the count).
        crowded = os.path.join(self.work, "crowded.npz")
        with open(crowded, "wb") as handle:
            handle.write(data[:-22] + data[-22:-14] + struct.pack("<2H", 60000, 60000)
                         + data[-10:])
        garbage = os.path.join(self.work, "garbage.npz")
        with open(garbage, "wb") as handle:
            handle.write(bytes(range(256)) * 40)
        cases = [
            ("truncated", truncated, ["archive", "does not end with a zip directory"]),
            ("a text file", text_file, ["archive", "too short"]),
            ("not a zip", garbage, ["archive", "does not end with a zip directory"]),
            ("empty", empty, ["archive", "too short"]),
            ("a comment after the directory", commented, ["archive", "does not end"]),
            ("a directory of 60000 members", crowded, ["archive", "60000 members"]),
            ("a directory", self.work, ["is a directory"]),
            ("no such file", os.path.join(self.work, "none.npz"), ["cannot be read"]),
            ("a device", os.devnull, ["not a regular file"]),
        ]
        for description, path, words in cases:
            with self.subTest(description):
                self.refuse(path, *words)
        if os.path.exists("/dev/zero"):
            self.refuse("/dev/zero", "not a regular file")
        if hasattr(os, "mkfifo"):  # a pipe, refused without waiting for a writer
            pipe = os.path.join(self.work, "pipe.npz")
            os.mkfifo(pipe)
            self.refuse(pipe, "not a regular file")
        with self.assertRaises(nv.FileFormatError):
            nv.load(5)

    def test_every_damaged_copy_loads_or_is_refused(self):
        # Bytes flipped at a stride through both files, and both cut short at
        # a stride: each copy either reads (a flip in the metadata's text may
        # leave a valid record) or raises FileFormatError, nothing else.
        path = os.path.join(self.work, "damaged.npz")
        for source in (self.state_path, self.run_path):
            with open(source, "rb") as handle:
                data = handle.read()
            copies = [data[:k] for k in range(0, len(data), 97)]
            for k in range(0, len(data), 13):
                flipped = bytearray(data)
                flipped[k] ^= 0x5A
                copies.append(bytes(flipped))
            refused = 0
            for copy in copies:
                with open(path, "wb") as handle:
                    handle.write(copy)
                try:
                    nv.load(path)
                except nv.FileFormatError as error:
                    self.assertNotIn("\n", str(error))
                    refused += 1
            self.assertGreater(refused, len(copies) // 2)

    def test_the_files_written_now_still_read_and_name_the_optics_from_the_table(self):
        from norvane import results

        self.assertEqual(results.OPTICS_CLASSES, {"norvane.optics.stack:Optics": nv.Optics})
        back = nv.load(self.state_path)
        self.assertEqual(back.optics, nv.Optics(wavelength=600e-9))
        self.assertEqual(back.metadata["optics_class"], "norvane.optics.stack:Optics")
        self.assertIsNone(nv.load(self.run_path).optics)
        # An optics that is not one of the package's is not recorded.
        class Mine(nv.Optics):
            pass
        with self.assertRaises(ValueError):
            back.save(os.path.join(self.work, "mine"), optics=Mine())
        self.assertFalse(os.path.exists(os.path.join(self.work, "mine.npz")))


if __name__ == "__main__":
    unittest.main()

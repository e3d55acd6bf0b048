"""Sweeps: a thread pool and a Dask cluster give the serial results, in input order."""

import os
import unittest
import warnings

import numpy as np

from _support import norvane as nv, subprocess_env

MATERIAL = nv.preset("5CB")
CELL = nv.Cell.twisted(5e-6, nodes=21)


def cases():
    # Voltages out of order, so that a result returned in completion order or
    # sorted by voltage would be caught.
    return [dict(material=MATERIAL, cell=CELL,
                 drive=nv.Drive.switching(v, 2e-2, 2e-2, 1e-3))
            for v in (3.0, 1.0, 4.0, 0.5, 2.0, 1.5)]


def transmission_spectrum(voltage):
    """A case with Python work after the library call: the transmission of
    the equilibrium at many wavelengths, and where it ran."""
    state = nv.equilibrium(MATERIAL, nv.Cell.planar(5e-6, nodes=21), voltage, method="direct")
    spectrum = [nv.transmission(state, nv.Optics(wavelength=w)) for w in
                np.linspace(400e-9, 700e-9, 31)]
    return voltage, np.array(spectrum), os.getpid()


class Sweeps(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.serial = [nv.dynamics(**case) for case in cases()]

    def assert_same(self, results):
        self.assertEqual(len(results), len(self.serial))
        for got, want in zip(results, self.serial):
            np.testing.assert_array_equal(got.tilt, want.tilt)
            np.testing.assert_array_equal(got.twist, want.twist)
            np.testing.assert_array_equal(got.pass_counts, want.pass_counts)
            np.testing.assert_array_equal(got.voltages, want.voltages)

    def test_thread_pool_returns_the_serial_results_in_input_order(self):
        for workers in (1, 3):
            with self.subTest(workers=workers):
                self.assert_same(nv.sweep(nv.dynamics, cases(), workers=workers))

    def test_process_pool_for_python_work_returns_the_serial_results_in_order(self):
        voltages = [2.0, 0.5, 3.0, 1.0]
        serial = [transmission_spectrum(v) for v in voltages]
        got = nv.sweep(transmission_spectrum, voltages, workers=2, pool="processes")
        self.assertEqual([g[0] for g in got], voltages)
        # The library's part is deterministic; the optics is numpy's arithmetic,
        # whose SIMD kernels change last bits with the alignment of the arrays,
        # which differs from process to process: a transmission in [0, 1] from
        # products of a few hundred 2 x 2 matrices (21 nodes, slices of each
        # interval) is the same to a few hundred ulps, 1e-13 in absolute terms.
        for (_, a, _), (_, b, _) in zip(serial, got):
            np.testing.assert_allclose(a, b, rtol=0.0, atol=1e-13)
        self.assertNotIn(os.getpid(), {g[2] for g in got}, "the cases ran in this process")

    def test_default_pool_follows_what_the_sweep_does(self):
        module = __import__("sys").modules["norvane.sweep"]  # the function shadows the module
        self.assertEqual(module.choose_pool(nv.dynamics), "threads")
        self.assertEqual(module.choose_pool(nv.equilibrium), "threads")
        self.assertEqual(module.choose_pool(transmission_spectrum), "processes")
        self.assertEqual(module.choose_pool(lambda v: v), "threads")  # cannot be sent
        got = nv.sweep(transmission_spectrum, [1.0, 2.0], workers=2)
        self.assertNotIn(os.getpid(), {g[2] for g in got})
        with self.assertRaises(ValueError):
            nv.sweep(transmission_spectrum, [1.0], pool="fibres")

    def test_case_forms_and_errors(self):
        # A tuple is positional, a bare value the single argument; a case that
        # fails raises in the caller.
        got = nv.sweep(nv.preset, ["5CB", ("MBBA",)], workers=2)
        self.assertEqual([m.name for m in got], ["5CB", "MBBA"])
        with self.assertRaises(ValueError):
            nv.sweep(nv.equilibrium, [dict(material=MATERIAL, cell=CELL.replace(nodes=1),
                                           voltage=1.0)], workers=2)

    def test_dask_cluster_of_two_worker_processes_matches_the_thread_pool(self):
        try:
            from distributed import Client, LocalCluster
        except ImportError:  # pragma: no cover - the project's setup installs it
            self.skipTest("python3-distributed is not installed")
        import os
        env = subprocess_env()
        saved = {k: os.environ.get(k) for k in ("PYTHONPATH", "NORVANE_LIBRARY")}
        os.environ.update({k: env[k] for k in saved})  # inherited by the workers
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, silence_logs=40) as cluster, \
                        Client(cluster) as client:
                    results = nv.sweep(nv.dynamics, cases(), client=client)
                    # The cases ran in the worker processes, which loaded the
                    # library themselves.
                    pids = client.run(os.getpid)
                    loaded = client.run(lambda: __import__("norvane")._lib._library is not None)
        finally:
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
        self.assertEqual(len(set(pids.values())), 2)
        self.assertNotIn(os.getpid(), pids.values())
        self.assertTrue(any(loaded.values()))
        self.assert_same(results)


if __name__ == "__main__":
    unittest.main()

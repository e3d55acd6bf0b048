"""The example runner itself: it must fail a page whose example breaks or prints
something else than the page shows, and honour its markers."""

import contextlib
import io
import os
import sys
import tempfile
import textwrap
import unittest

import run_examples as rx

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def page(text):
    return textwrap.dedent(text).replace("'''", "```")


class Runner(unittest.TestCase):
    def run_page(self, text):
        """(faults, what the runner printed) for one page."""
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "page.md")
            with open(path, "w", encoding="utf-8") as handle:
                handle.write(page(text))
            work = os.path.join(folder, "work")
            os.mkdir(work)
            runner = rx.Runner(SOURCE, folder, os.environ.get("NORVANE_LIBRARY", "none"), None,
                               None, "cc", work)
            said = io.StringIO()
            with contextlib.redirect_stdout(said), contextlib.redirect_stderr(io.StringIO()):
                faults = rx.run(path, runner)
        return faults, said.getvalue()

    def test_outputs_files_and_shared_names(self):
        faults, said = self.run_page("""
            <!-- example: file note.txt -->
            '''text
            written, not run
            '''

            '''python
            answer = 6 * 7
            print(open("note.txt").read().strip())
            '''

            <!-- example: output -->
            '''text
            written, not run
            '''

            '''python
            print("the answer is", answer, "and a time of 1.234 s")
            '''

            <!-- example: output -->
            '''text
            the answer is 42 and a time of ... s
            '''

            '''sh
            printf 'from bash\\n'
            '''

            <!-- example: output -->
            '''text
            from bash
            '''
            """)
        self.assertEqual(faults, 0, said)
        self.assertIn("3 blocks ran, 0 faults", said)

    @unittest.skipUnless(os.path.exists(os.environ.get("NORVANE_LIBRARY", "")), "needs the build's library")
    def test_c_blocks_build_against_the_library(self):
        faults, said = self.run_page("""
            '''c
            #include <stdio.h>
            #include "norvane.h"
            int main(void) {
                int32_t (*const entry)() = lcd_dynamics_adaptive;
                printf("%s %s\\n", NORVANE_VERSION, entry ? "linked" : "missing");
                return 0;
            }
            '''

            <!-- example: output -->
            '''text
            0... linked
            '''
            """)
        self.assertEqual(faults, 0, said)

    def test_faults_are_reported(self):
        cases = {
            "wrong output": """
                '''python
                print(1)
                '''
                <!-- example: output -->
                '''text
                2
                '''
                """,
            "python raises": """
                '''python
                raise ValueError("broken example")
                '''
                """,
            "shell fails": """
                '''sh
                false
                '''
                """,
            "output after prose": """
                '''python
                print(1)
                '''
                <!-- example: output -->
                '''text
                1
                '''
                <!-- example: output -->
                '''text
                1
                '''
                """,
        }
        for name, text in cases.items():
            with self.subTest(name):
                faults, said = self.run_page(text)
                self.assertEqual(faults, 1, said)

    def test_skip_and_unknown_languages_do_not_run(self):
        faults, said = self.run_page("""
            <!-- example: skip it would fail -->
            '''sh
            false
            '''

            '''toml
            not = python
            '''

            a paragraph between a marker and its block cancels the marker:

            <!-- example: skip -->

            see?

            '''python
            print("ran")
            '''
            """)
        self.assertEqual(faults, 0, said)
        self.assertIn("sh block not run (it would fail)", said)
        self.assertIn("1 blocks ran", said)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""tests/support/part_labels.py on a planted executable: the cases of a part's
sources take the part's labels under ctest's names (typed and value-parameterized
ones included), the executable's other cases stay in its list, and a part source
that defines no case fails."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(os.path.dirname(HERE), "support", "part_labels.py")

# What gtest lists for three files: a plain case, a typed one and a value-parameterized one.
LISTING = {
    "testsuites": [
        {"name": "Plain", "testsuite": [{"name": "Works", "file": "/src/a_test.cpp", "line": 3}]},
        {"name": "Typed/0", "testsuite": [{"name": "Holds", "type_param": "int", "file": "/src/b_test.cpp"}]},
        {"name": "Each/Param", "testsuite": [{"name": "Reads/1", "value_param": "7", "file": "/src/b_test.cpp"}]},
        {"name": "Other", "testsuite": [{"name": "Stays", "file": "/src/c_test.cpp", "line": 9}]},
    ]
}
# The names gtest_discover_tests gives them, with the filters that run them.
DISCOVERED = textwrap.dedent("""\
    add_test([=[Plain.Works]=]  /bin/t [==[--gtest_filter=Plain.Works]==] --gtest_also_run_disabled_tests)
    add_test([=[Typed.Holds<int>]=]  /bin/t [==[--gtest_filter=Typed/0.Holds]==] --gtest_also_run_disabled_tests)
    add_test([=[Each/Param.Reads/7]=]  /bin/t [==[--gtest_filter=Each/Param.Reads/1]==] --gtest_also_run_disabled_tests)
    add_test([=[Other.Stays]=]  /bin/t [==[--gtest_filter=Other.Stays]==] --gtest_also_run_disabled_tests)
""")


class PartLabels(unittest.TestCase):
    def run_script(self, parts):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)
        exe = os.path.join(self.dir, "t")
        with open(exe, "w") as f:
            f.write(f"#!{sys.executable}\nimport sys\n"
                    f"path = [a for a in sys.argv if a.startswith('--gtest_output=json:')][0].split(':', 1)[1]\n"
                    f"open(path, 'w').write({json.dumps(json.dumps(LISTING))})\n")
        os.chmod(exe, 0o755)
        discovered = os.path.join(self.dir, "t[1]_tests.cmake")
        open(discovered, "w").write(DISCOVERED)
        parts_file = os.path.join(self.dir, "parts.txt")
        open(parts_file, "w").write("".join(f"{line}\n" for line in parts))
        out = os.path.join(self.dir, "out.cmake")
        r = subprocess.run([sys.executable, SCRIPT, exe, discovered, parts_file, out], capture_output=True, text=True)
        return r, (open(out).read() if os.path.exists(out) else None)

    def test_part_cases_take_the_parts_labels_under_ctests_names(self):
        r, text = self.run_script(["alpha|60|/src/a_test.cpp", "beta;gamma|300|/src/b_test.cpp"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("list(REMOVE_ITEM kvaro_other_tests [=[Plain.Works]=])", text)
        self.assertIn('set_tests_properties([=[Plain.Works]=]\n  PROPERTIES LABELS "alpha" TIMEOUT 60)', text)
        self.assertIn("[=[Typed.Holds<int>]=] [=[Each/Param.Reads/7]=]", text)
        self.assertIn('PROPERTIES LABELS "beta;gamma" TIMEOUT 300', text)
        self.assertNotIn("Other.Stays", text)

    def test_a_part_source_without_cases_fails(self):
        r, text = self.run_script(["alpha|60|/src/a_test.cpp", "beta|60|/src/missing_test.cpp"])
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("no case comes from /src/missing_test.cpp", r.stderr)
        self.assertIsNone(text)


if __name__ == "__main__":
    unittest.main()

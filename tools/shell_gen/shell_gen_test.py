#!/usr/bin/env python3
"""Tests of the generator's own rules that the embedded page cannot show: the page
script's hash source taken over LF line ends whatever the file holds, and keys of
nested files."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "shell_gen.py")
# SHA-256 of "const a = 1;\nconst b = 2;\n", in Base64.
EXPECTED_HASH = "'sha256-G/dJwy5EehbC6pvV6p7sck3EVOhak5l8o3tyPiuIL2o='"


def generate(files):
    with tempfile.TemporaryDirectory() as folder:
        src = os.path.join(folder, "src")
        for name, data in files.items():
            path = os.path.join(src, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        out = os.path.join(folder, "assets.cpp")
        subprocess.run([sys.executable, GENERATOR, "assets", src, out], check=True)
        with open(out, encoding="utf-8") as f:
            return f.read()


class ScriptHash(unittest.TestCase):
    def test_crlf_and_lf_give_the_same_hash(self):
        for text in (b"const a = 1;\r\nconst b = 2;\r\n", b"const a = 1;\nconst b = 2;\n",
                     b"const a = 1;\r\nconst b = 2;\n"):
            generated = generate({"index.html": b"<p>x</p>", "main.js": text})
            self.assertIn(f'kScriptHashes = {{"{EXPECTED_HASH}"}}', generated, text)
            self.assertEqual(len(EXPECTED_HASH), 53)

    def test_a_lone_carriage_return_is_kept(self):
        generated = generate({"index.html": b"<p>x</p>", "main.js": b"const a = 1;\rconst b = 2;\n"})
        self.assertNotIn(EXPECTED_HASH, generated)

    def test_keys_are_slash_paths_in_byte_order(self):
        generated = generate({"index.html": b"a", "assets/app-icon.png": b"b", "Z.css": b"c"})
        keys = re.findall(r'^    \{"([^"]+)", std::span', generated, re.M)
        self.assertEqual(keys, ["/Z.css", "/assets/app-icon.png", "/index.html"])


if __name__ == "__main__":
    unittest.main()

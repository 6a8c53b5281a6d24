#!/usr/bin/env python3
"""The include-direction check catches what it is for: a planted include
against the direction fails, and so does a table that allows a circle or
lets the engine reach the editor, the window layer or the visual field."""

import contextlib
import io
import pathlib
import shutil
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import include_direction as check  # noqa: E402

SRC = HERE.parent.parent / "src"
TABLE = HERE / "allowed_edges.txt"


def planted_faults(plants):
    """The faults of a copy of src/ with each (file, header) include added
    at the top of its file, checked against the real table."""
    with tempfile.TemporaryDirectory(prefix="tsl2_modules_") as folder:
        src = pathlib.Path(folder) / "src"
        shutil.copytree(SRC, src)
        for relative, include in plants:
            path = src / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            old = path.read_text(encoding="utf-8") if path.exists() else ""
            path.write_text(f'#include "{include}"\n' + old, encoding="utf-8")
        with contextlib.redirect_stdout(io.StringIO()):
            status = check.main(["--src", str(src), "--table", str(TABLE)])
        return check.faults(src, check.read_table(TABLE)), status


class PlantedTree(unittest.TestCase):
    def test_the_tree_as_it_is_passes(self):
        self.assertEqual(planted_faults([]), ([], 0))

    def test_a_planted_include_against_the_direction_fails(self):
        cases = [
            # (file that gets the include, included header, edge named in the fault)
            ("audio/dsp/engine.cpp", "gui/context.h", "audio/dsp -> gui"),
            ("preset/load.cpp", "platform/pugl_host.h", "preset -> platform"),
            ("lib/tesselune_plugin.cpp", "gui_theme/theme.h", "lib -> gui_theme"),
            ("audio/state/command_ring.h", "audio/dsp/engine.h", "audio/state -> audio/dsp"),
            ("framework/param.cpp", "framework/clap_adapter.h", "framework -> framework/clap"),
            ("framework/clap_adapter.cpp", "platform/pugl_host.h", "framework/clap -> platform"),
            ("gui/painter.cpp", "gui/shell/frame.h", "gui -> gui/shell"),
            ("gui/color.cpp", "gui/state/gui_state.h", "gui -> gui/state"),
            ("gui_theme/theme.cpp", "gui/shell/frame.h", "gui_theme -> gui/shell"),
            ("window/window.cpp", "platform/gui_window.h", "window -> platform"),
            # A new module's first file is held to the table like any other.
            ("cymatics/plate.cpp", "renderer/gpu.h", "cymatics -> renderer"),
            ("scala/scale.cpp", "cymatics/plate.h", "scala -> cymatics"),
        ]
        for where, include, edge in cases:
            with self.subTest(edge=edge):
                found, status = planted_faults([(where, include)])
                self.assertEqual(status, 1)
                self.assertEqual(len(found), 1, found)
                self.assertEqual(found[0], f"edge not allowed: {edge} ({where}:1)")

    def test_an_include_inside_one_module_or_to_an_allowed_one_passes(self):
        found = planted_faults([("audio/dsp/engine.cpp", "audio/dsp/voices.h"),
                                ("gui/state/gui_state.cpp", "gui/textures.h"),
                                ("preset/load.cpp", "record/json_value.h"),
                                ("lib/clap_entry.cpp", "platform/pugl_host.h")])
        self.assertEqual(found, ([], 0))


class BrokenTable(unittest.TestCase):
    """The real tree; a table with one line changed or added."""

    def faults_with(self, *lines):
        with tempfile.TemporaryDirectory() as folder:
            table = pathlib.Path(folder) / "edges.txt"
            text = TABLE.read_text(encoding="utf-8")
            for old, new in lines:
                if old:
                    self.assertIn(old, text)
                    text = text.replace(old, new)
                else:
                    text += new + "\n"
            table.write_text(text, encoding="utf-8")
            return check.faults(SRC, check.read_table(table))

    def test_the_table_as_it_is_passes(self):
        self.assertEqual(self.faults_with(), [])

    def test_a_circle_fails(self):
        cases = [
            # (line changed, its new text, modules the circle passes through)
            ("edges record:\n", "edges record:               preset\n", {"record", "preset"}),
            ("edges gui:\n", "edges gui:                  gui_theme\n", {"gui", "gui_theme"}),
            ("edges paths:\n", "edges paths:                lib\n", {"paths", "lib"}),
            ("edges window:\n", "edges window:               platform\n", {"window", "platform"}),
        ]
        for old, new, through in cases:
            with self.subTest(line=new):
                found = self.faults_with((old, new))
                circles = [f.removeprefix("circle of modules: ").split(" -> ")
                           for f in found if f.startswith("circle of modules: ")]
                self.assertEqual(len(circles), 1, found)
                self.assertEqual(circles[0][0], circles[0][-1])
                self.assertLessEqual(through, set(circles[0]))

    def test_the_engine_may_not_be_allowed_the_editor_side(self):
        cases = [
            ("edges audio/dsp:             audio/state", "edges audio/dsp:             gui audio/state", "audio/dsp include gui"),
            ("edges preset:                audio/state", "edges preset:                gui/state audio/state", "preset include gui/state"),
            ("edges lib:                   audio/dsp", "edges lib:                   platform audio/dsp", "lib include platform"),
            ("edges lib:                   audio/dsp", "edges lib:                   renderer audio/dsp", "lib include renderer"),
            ("edges midi_live:             framework", "edges midi_live:             framework/clap framework", "midi_live include framework/clap"),
            ("edges scala:                 audio/state", "edges scala:                 window audio/state", "scala include window"),
        ]
        for old, new, fault in cases:
            with self.subTest(fault=fault):
                self.assertIn(f"table lets the engine module {fault}", self.faults_with((old, new)))

    def test_the_toolkit_root_may_not_be_allowed_its_sub_folders(self):
        self.assertIn("table lets the GUI toolkit's root include gui/widgets",
                      self.faults_with(("edges gui:\n", "edges gui:                  gui/widgets\n")))

    def test_a_module_listed_twice_is_refused(self):
        with self.assertRaises(ValueError):
            self.faults_with((None, "edges gui:"))


if __name__ == "__main__":
    unittest.main()

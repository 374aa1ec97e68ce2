"""The save dialog answers with the file the export will write, and asks about that file."""
import os
import unittest

from test_shell_services import MESSAGE_BOX_TITLE, ShellPageTest


class SaveDialogTest(ShellPageTest):
    def save_as(self, title, name):
        self.answer_dialog(title, ["ctrl+a"], name, "Return")

    def fixture(self, name, content=b"keep"):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(content)
        return path


class SaveNamesTest(SaveDialogTest):
    part = "save-names"

    def test_typed_names_get_the_filter_extension(self):
        for typed, written in [("my video", "my video.mp4"),
                               ("my.video", "my.video"),
                               ("clip.MP4", "clip.MP4"),
                               ("trailing dot.", "trailing dot.mp4"),
                               (".hidden", ".hidden.mp4")]:
            with self.subTest(typed=typed):
                self.save_as("命名测试", typed)
                self.assertEqual(self.next_report(), {"named": os.path.join(self.folder, written)})
        self.answer_dialog("命名测试", [], None, "Escape")
        self.assertEqual(self.next_report(), {"named": None})

        # Without a filter the name stays as typed; of several filters, the chosen one counts.
        self.save_as("无筛选测试", "my video")
        self.assertEqual(self.next_report(), {"unfiltered": os.path.join(self.folder, "my video")})
        self.assertEqual(self.next_report(), {"chosen": True})
        self.save_as("筛选测试", "my video")
        self.assertEqual(self.next_report(), {"filtered": os.path.join(self.folder, "my video.mkv")})


class SaveOverwriteTest(SaveDialogTest):
    part = "save-overwrite"

    def test_the_question_is_about_the_file_written(self):
        # A file of the typed name is not the one written: nothing is asked.
        self.fixture("unrelated")
        self.save_as("覆盖测试", "unrelated")
        self.assertEqual(self.next_report(), {"saved": os.path.join(self.folder, "unrelated.mp4")})

        # "取消" goes back to the dialog with the name as typed; "替换" answers with the file.
        target = self.fixture("my video.mp4")
        question = {"question": "文件 “my video.mp4” 已存在,要替换它吗?"}
        self.save_as("覆盖测试", "my video")
        self.assertEqual(self.next_report(), question)
        self.answer_dialog(MESSAGE_BOX_TITLE, [], None, "Escape")
        self.answer_dialog("覆盖测试", [], None, "Return")
        self.assertEqual(self.next_report(), question)
        self.answer_dialog(MESSAGE_BOX_TITLE, ["Tab"], None, "Return")
        self.assertEqual(self.next_report(), {"saved": target})

        # A typed name that is the file written is asked about by GTK itself, as before.
        taken = self.fixture("taken.mp4")
        self.save_as("覆盖测试", "taken.mp4")
        self.assertIn("“taken.mp4”", self.next_report()["question"])
        self.answer_dialog("覆盖测试", [], None, "Return")  # its modal question takes the key: replace
        self.assertEqual(self.next_report(), {"saved": taken})
        self.answer_dialog("覆盖测试", [], None, "Escape")
        self.assertEqual(self.next_report(), {"saved": None})


if __name__ == "__main__":
    unittest.main()

"""The dispatcher's routing, rejections and opening commands through quillow-headless."""

import json
import os
import subprocess
import tempfile
import time
import unittest

HEADLESS = os.environ.get("QUILLOW_HEADLESS", "")


def run_lines(lines, env=None, args=()):
    """Feeds raw input lines to the harness; returns its answers keyed by id (and the raw lines)."""
    out = subprocess.run([HEADLESS, *args], input="".join(l + "\n" for l in lines), capture_output=True,
                         text=True, timeout=120, env=env, check=True).stdout.splitlines()
    return {json.loads(l).get("id"): l for l in out}, out


class DispatcherTest(unittest.TestCase):
    def test_rejections_are_exact(self):
        answers, _ = run_lines([
            '{"id":1,"cmd":"cmd_open_url","args":{"url":"ftp://x"}}',
            '{"id":2,"cmd":"cmd_open_file","args":{"path":"/no/such/file"}}',
            '{"id":3,"cmd":"cmd_video_preview","args":{}}',
            '{"id":4,"cmd":"CMD_LIST_MODELS","args":{}}',
            '{"id":5,"cmd":"cmd_list_models ","args":{}}',
            '{"id":6,"cmd":"cmd_open_url","args":{"url":"HTTPS://x"}}',
            '{"id":7,"cmd":"cmd_open_file","args":{"path":""}}',
            '{"id":8,"cmd":"cmd_upscale","args":{"input":"a","output":"b","scale":256}}',
            '{"id":9,"cmd":"cmd_preview_upscaled","args":{"input":"a","model":"m","gpu":2.5}}',
            '{"id":10,"cmd":"cmd_open_url","args":null}',
        ])
        expected = {
            1: '{"id":1,"err":"非法链接"}',
            2: '{"id":2,"err":"文件不存在"}',
            3: '{"id":3,"err":"invalid args `input` for command `cmd_video_preview`: '
               'command cmd_video_preview missing required key input"}',
            4: '{"id":4,"err":"Command CMD_LIST_MODELS not found"}',
            5: '{"id":5,"err":"Command cmd_list_models  not found"}',
            6: '{"id":6,"err":"非法链接"}',
            7: '{"id":7,"err":"文件不存在"}',
            8: '{"id":8,"err":"invalid args `scale` for command `cmd_upscale`: '
               'invalid value: integer `256`, expected u8"}',
            9: '{"id":9,"err":"invalid args `gpu` for command `cmd_preview_upscaled`: '
               'invalid type: floating point `2.5`, expected i32"}',
            10: '{"id":10,"err":"invalid args `url` for command `cmd_open_url`: '
                'command cmd_open_url missing required key url"}',
        }
        self.assertEqual(answers, expected)

    def test_a_line_that_is_not_a_call_gets_an_error_line_and_the_harness_goes_on(self):
        _, lines = run_lines(["not json", "[1,2]", '{"id":"x","cmd":"cmd_open_url","args":{"url":"ftp:"}}'])
        self.assertEqual(len(lines), 3)
        for line in lines[:2]:
            answer = json.loads(line)
            self.assertIsNone(answer["id"])
            self.assertIn("err", answer)
        self.assertEqual(lines[2], '{"id":"x","err":"非法链接"}')


class OpenWithDefaultTest(unittest.TestCase):
    """A default handler of the test's own records what the system hands it."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = self.tmp.name
        self.record = os.path.join(root, "opened.txt")
        opener = os.path.join(root, "opener.sh")
        with open(opener, "w") as f:
            f.write('#!/bin/sh\nfor a in "$@"; do printf "[%s]" "$a"; done >> "$RECORD"\necho >> "$RECORD"\n')
        os.chmod(opener, 0o755)
        apps = os.path.join(root, "data", "applications")
        os.makedirs(apps)
        os.makedirs(os.path.join(root, "config"))
        with open(os.path.join(apps, "test-opener.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test opener\nExec=%s %%u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n" % opener)
        with open(os.path.join(root, "config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=test-opener.desktop\n"
                    "x-scheme-handler/https=test-opener.desktop\ninode/directory=test-opener.desktop\n")
        self.folder = os.path.join(root, "a folder 中文")
        os.makedirs(self.folder)
        self.env = dict(os.environ, XDG_DATA_HOME=os.path.join(root, "data"),
                        XDG_CONFIG_HOME=os.path.join(root, "config"),
                        XDG_DATA_DIRS=os.path.join(root, "data") + ":/usr/share", RECORD=self.record)

    def tearDown(self):
        self.tmp.cleanup()

    def opened(self, count):
        deadline = time.time() + 10
        while time.time() < deadline:
            if os.path.exists(self.record):
                with open(self.record) as f:
                    lines = f.read().splitlines()
                if len(lines) >= count:
                    return sorted(lines)
            time.sleep(0.05)
        self.fail("the default handler was not started")

    def test_url_and_folder_are_handed_over_whole(self):
        hostile = "https://example.com/?a=1&b=2|x; touch /tmp/quillow-should-not-exist"
        answers, _ = run_lines([
            json.dumps({"id": 1, "cmd": "cmd_open_url", "args": {"url": hostile}}),
            json.dumps({"id": 2, "cmd": "cmd_open_file", "args": {"path": self.folder}}),
            json.dumps({"id": 3, "cmd": "cmd_open_url", "args": {"url": "http://"}}),
        ], env=self.env)
        self.assertEqual(answers, {1: '{"id":1,"ok":null}', 2: '{"id":2,"ok":null}', 3: '{"id":3,"ok":null}'})
        self.assertEqual(self.opened(3), sorted(["[%s]" % hostile, "[%s]" % self.folder, "[http://]"]))
        self.assertFalse(os.path.exists("/tmp/quillow-should-not-exist"))

    def test_nothing_is_opened_for_a_text_cut_at_its_nul(self):
        calls = [
            ("cmd_open_file", {"path": self.folder + "\u0000/x"}, '"err":"文件不存在"'),
            ("cmd_open_url", {"url": "https://example.com\u0000junk"}, '"err":"非法链接"'),
            # Opened last, so that its record shows the handler has run by then.
            ("cmd_open_url", {"url": "https://example.com/last"}, '"ok":null'),
        ]
        answers, _ = run_lines([json.dumps({"id": i, "cmd": c, "args": a}) for i, (c, a, _) in enumerate(calls)],
                               env=self.env)
        self.assertEqual(answers, {i: '{"id":%d,%s}' % (i, reply) for i, (_, _, reply) in enumerate(calls)})
        deadline = time.time() + 10
        while time.time() < deadline and not os.path.exists(self.record):
            time.sleep(0.05)
        time.sleep(0.5)  # a handler started for an earlier call would have written by now
        with open(self.record) as f:
            self.assertEqual(f.read(), "[https://example.com/last]\n")


if __name__ == "__main__":
    unittest.main()

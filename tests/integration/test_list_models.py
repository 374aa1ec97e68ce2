"""The model list command through quillow-headless against the loopback catalogue server."""

import json
import os
import tempfile
import unittest

from catalogue_server import CatalogueServer
from quillow_testlib import Harness


def list_models(api_base, app_data, cwd=None):
    """One cmd_list_models call: ("ok", reply text) or ("err", error text). The command sends no
    event, whatever it answers."""
    with Harness(app_data=app_data, api_base=api_base, cwd=cwd) as harness:
        answer = harness.call("cmd_list_models", timeout=120)
        events = list(harness.events)
    assert events == [], events
    return answer


class ListModelsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.app_data = os.path.join(self.root, "appdata")
        self.models_dir = os.path.join(self.app_data, "models")
        self.server = CatalogueServer(os.path.join(self.root, "served")).start()

    def tearDown(self):
        self.server.stop()
        self.tmp.cleanup()

    def put(self, rel, data, under=None):
        path = os.path.join(under or self.models_dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def test_reply_is_the_exact_json_text(self):
        ready = self.server.add_model("realesr-animevideov3", {"x4.param": b"p" * 10, "x4.bin": b"b" * 20},
                                      title='Anime "fast" 动画\t', scale=2)
        missing = self.server.add_model("realesrgan-x4plus", {"x.bin": b"abc"}, total_size=0)
        upper = self.server.add_model("upper", {"u.bin": b"abc"})
        upper["files"][0]["sha256"] = upper["files"][0]["sha256"].upper()
        outside = {"name": "outside", "title": "O", "files": [{"file": "../outside.bin"}]}
        no_files = {"name": "empty", "title": "E", "files": []}
        self.server.models = [ready, missing, upper, outside, no_files]
        for rel, data in (("realesr-animevideov3/x4.param", b"p" * 10), ("realesr-animevideov3/x4.bin", b"b" * 20),
                          ("upper/u.bin", b"abc")):
            self.put(rel, data)
        self.put("outside.bin", b"present, but outside the models folder", under=self.app_data)

        self.assertEqual(list_models(self.server.api_base, self.app_data), (
            "ok", '['
            '{"cached":true,"name":"realesr-animevideov3","scale":2,'
            '"title":"Anime \\"fast\\" 动画\\t","total_size":30},'
            '{"cached":false,"name":"realesrgan-x4plus","scale":4,"title":"realesrgan-x4plus","total_size":0},'
            '{"cached":false,"name":"upper","scale":4,"title":"upper","total_size":3},'
            '{"cached":false,"name":"outside","scale":4,"title":"O","total_size":0},'
            '{"cached":true,"name":"empty","scale":4,"title":"E","total_size":0}]'))
        self.assertEqual(self.server.requested("/files/"), [], "the list command downloads nothing")

    def test_catalogue_errors_are_the_reply(self):
        self.server.catalogue_body = '{"ok":true,"models":[]}'
        self.assertEqual(list_models(self.server.api_base, self.app_data), ("ok", "[]"))
        self.server.catalogue_body = '{"ok":false,"models":[{"name":"a","title":"A","files":[]}]}'
        self.assertEqual(list_models(self.server.api_base, self.app_data),
                         ("err", "服务器返回模型清单错误"))
        self.server.catalogue_body = "<html>busy</html>"
        self.server.catalogue_status = 503
        self.assertEqual(list_models(self.server.api_base, self.app_data),
                         ("err", "清单解析失败: error decoding response body"))
        self.assertEqual(list_models("http://127.0.0.1:1/api", self.app_data),
                         ("err", "获取模型清单失败: error sending request for url "
                                 "(http://127.0.0.1:1/api/models.php)"))

    def test_without_app_data_models_are_under_the_current_folder(self):
        model = self.server.add_model("m", {"a.bin": b"abc"})
        self.server.models = [model]
        cwd = os.path.join(self.root, "cwd")
        self.put("m/a.bin", b"abc", under=os.path.join(cwd, "models"))
        status, reply = list_models(self.server.api_base, "none", cwd=cwd)
        self.assertEqual((status, json.loads(reply)[0]["cached"]), ("ok", True))


if __name__ == "__main__":
    unittest.main()

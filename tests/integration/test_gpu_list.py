"""The GPU list through quillow-headless: adapter names from the PowerShell stand-in, devices
from the engine stand-in's probe, the Vulkan driver repair against a Windows folder of the
test's own, and VK_ADD_DRIVER_FILES in every child made after it. Each harness process starts
with no driver manifests set, so every test gets its own."""
import json
import os
import unittest

from quillow_testlib import TOOLS, Harness, TempDirTestCase, make_exe_dir

INTEL_UHD = "Intel(R) UHD Graphics 770"
RTX_3060 = "NVIDIA GeForce RTX 3060"
RX_6600 = "AMD Radeon RX 6600"
ARC_A770 = "Intel Arc A770"
POWERSHELL_ARGV = ["-NoProfile", "-Command",
                   "Get-CimInstance Win32_VideoController | Select-Object -ExpandProperty Name"]


def device_line(gpu_id, name):
    return f"[{gpu_id} {name}]  queueC=2[8]  queueG=0[16]  queueT=1[2]"


def manifest_text(library):
    return ('{\n  "file_format_version": "1.0.0",\n  "ICD": {\n'
            f'    "library_path": "{library}",\n    "api_version": "1.3.0"\n  }}\n}}\n')


class GpuListTest(TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.exe_dir = make_exe_dir(os.path.join(self.tmp, "exe"), tools=(),
                                    standins=("realesrgan-ncnn-vulkan",))
        self.app_data = os.path.join(self.tmp, "appdata")
        self.windows = os.path.join(self.tmp, "Windows")
        self.system32 = os.path.join(self.windows, "System32")
        os.makedirs(os.path.join(self.system32, "DriverStore", "FileRepository"))
        self.tools = os.path.join(self.tmp, "path")
        os.makedirs(self.tools)
        self.temp = os.path.join(self.tmp, "temp")
        os.makedirs(self.temp)
        self.log = os.path.join(self.tmp, "argv.jsonl")
        self.adapters_file = os.path.join(self.tmp, "adapters.txt")
        # The harness inherits our environment: nothing of an outer run may leak in.
        for name in [n for n in os.environ if n.startswith("STANDIN_") or n.upper() == "VK_ADD_DRIVER_FILES"]:
            del os.environ[name]

    def put_tools(self, *names):
        for name in names:
            os.symlink(os.path.abspath(os.path.join(TOOLS, name)), os.path.join(self.tools, name))

    def put_library(self, name):
        path = os.path.join(self.system32, name)
        with open(path, "wb") as f:
            f.write(b"MZ")
        return path

    def set_adapters(self, *names):
        with open(self.adapters_file, "w", encoding="utf-8") as f:
            f.write("\n".join(names))

    def harness(self, devices, with_drivers=(), app_data=None, cwd=None, devices_stdout=""):
        return Harness(exe_dir=self.exe_dir, app_data=app_data or self.app_data, cwd=cwd, env={
            "PATH": self.tools + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "TMPDIR": self.temp,
            "SystemRoot": self.windows,
            "STANDIN_ARGV_LOG": self.log,
            "STANDIN_ADAPTERS_FILE": self.adapters_file,
            "STANDIN_DEVICES": "\n".join(devices),
            "STANDIN_DEVICES_WITH_DRIVERS": "\n".join(with_drivers),
            "STANDIN_DEVICES_STDOUT": devices_stdout,
        })

    def runs(self, tool=None):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            runs = [json.loads(line) for line in f]
        return [r for r in runs if tool is None or r["tool"] == tool]

    def list_gpus(self, h):
        status, reply = h.call("cmd_list_gpus")
        self.assertEqual(status, "ok", reply)
        return reply

    def test_integrated_and_discrete_device_prefer_the_discrete_one(self):
        self.put_tools("powershell", "wmic")
        self.set_adapters(INTEL_UHD, RTX_3060)
        with self.harness([device_line(0, INTEL_UHD), device_line(1, RTX_3060)]) as h:
            reply = self.list_gpus(h)
            pid = h.proc.pid
        self.assertEqual(
            reply,
            '{"fallback":false,"gpus":[{"discrete":false,"id":0,"name":"Intel(R) UHD Graphics 770"},'
            '{"discrete":true,"id":1,"name":"NVIDIA GeForce RTX 3060"}],'
            '"missing":[],"no_driver":[],"preferred":1,"repaired":[]}')
        self.assertEqual([r["argv"] for r in self.runs("powershell")], [POWERSHELL_ARGV])
        probes = self.runs("realesrgan-ncnn-vulkan")
        self.assertEqual(len(probes), 1)  # nothing missing: no repair, no second probe
        private = os.path.join(self.temp, f"quillow-{os.geteuid()}")
        probe_in = os.path.join(private, f"quillow_probe_{pid}_a.png")
        probe_out = os.path.join(private, f"quillow_probe_out_{pid}_a.png")
        self.assertEqual(probes[0]["argv"], ["-i", probe_in, "-o", probe_out, "-n", "probe", "-g", "1000"])
        self.assertIsNone(probes[0]["vk_add_driver_files"])
        self.assertFalse(os.path.exists(probe_in))
        self.assertEqual(self.runs("wmic"), [])
        self.assertFalse(os.path.exists(os.path.join(self.app_data, "icd_nvidia.json")))

    def test_devices_in_any_order_and_only_integrated_ones(self):
        self.put_tools("powershell")
        self.set_adapters(INTEL_UHD)  # an integrated adapter the engine misses is not missing
        with self.harness([device_line(2, "AMD Radeon(TM) Graphics"), device_line(0, "llvmpipe (LLVM 15.0.6)")]) as h:
            reply = self.list_gpus(h)
        self.assertEqual(
            reply,
            '{"fallback":false,"gpus":[{"discrete":false,"id":0,"name":"llvmpipe (LLVM 15.0.6)"},'
            '{"discrete":false,"id":2,"name":"AMD Radeon(TM) Graphics"}],'
            '"missing":[],"no_driver":[],"preferred":0,"repaired":[]}')

    def test_missed_discrete_adapter_is_repaired_and_later_children_get_the_manifest(self):
        self.put_tools("powershell", "wmic")
        self.set_adapters(INTEL_UHD, RTX_3060)
        library = self.put_library("nvoglv64.dll")
        manifest = os.path.join(self.app_data, "icd_nvidia.json")
        with self.harness([device_line(0, INTEL_UHD)], with_drivers=[device_line(1, RTX_3060)]) as h:
            first = self.list_gpus(h)
            status, name = h.call("cmd_gpu_info")
            second = self.list_gpus(h)
        self.assertEqual(
            first,
            '{"fallback":false,"gpus":[{"discrete":false,"id":0,"name":"Intel(R) UHD Graphics 770"},'
            '{"discrete":true,"id":1,"name":"NVIDIA GeForce RTX 3060"}],'
            '"missing":[],"no_driver":[],"preferred":1,"repaired":["NVIDIA GeForce RTX 3060"]}')
        with open(manifest, "rb") as f:
            self.assertEqual(f.read(), manifest_text(library).encode())
        self.assertEqual((status, name), ("ok", json.dumps(RTX_3060)))
        # The next call's first probe already sees the device: nothing is missing any more.
        self.assertEqual(second, first.replace('"repaired":["NVIDIA GeForce RTX 3060"]', '"repaired":[]'))

        probes = self.runs("realesrgan-ncnn-vulkan")
        self.assertEqual([p["argv"][1].rsplit("_", 1)[1] for p in probes], ["a.png", "b.png", "a.png"])
        self.assertEqual([p["vk_add_driver_files"] for p in probes], [None, manifest, manifest])
        later = self.runs("powershell")[1:]  # every child after the repair
        self.assertEqual(len(later), 2)
        self.assertTrue(all(r["vk_add_driver_files"] == manifest for r in later))

    def test_repair_that_the_second_probe_does_not_confirm(self):
        self.put_tools("powershell")
        self.set_adapters(RTX_3060)
        self.put_library("nvoglv64.dll")
        manifest = os.path.join(self.app_data, "icd_nvidia.json")
        # The second probe lists no device more; in the second setup it lists as many devices
        # but another one (its standard error now names device 0 first), which is not enough.
        for devices, devices_stdout, with_drivers in (
                ([device_line(0, INTEL_UHD)], "", []),
                ([], device_line(0, INTEL_UHD), [device_line(0, RTX_3060)])):
            with self.subTest(devices_stdout=devices_stdout):
                if os.path.exists(self.log):
                    os.unlink(self.log)
                with self.harness(devices, with_drivers, devices_stdout=devices_stdout) as h:
                    reply = self.list_gpus(h)
                self.assertEqual(
                    reply,
                    '{"fallback":false,"gpus":[{"discrete":false,"id":0,"name":"Intel(R) UHD Graphics 770"}],'
                    '"missing":["NVIDIA GeForce RTX 3060"],"no_driver":[],"preferred":0,"repaired":[]}')
                self.assertTrue(os.path.exists(manifest))
                self.assertEqual([p["vk_add_driver_files"] for p in self.runs("realesrgan-ncnn-vulkan")],
                                 [None, manifest])

    def test_engine_that_lists_nothing_gives_the_fallback_entry(self):
        self.put_tools("powershell")
        self.set_adapters(INTEL_UHD, RTX_3060)  # no driver library anywhere
        with self.harness([]) as h:
            reply = self.list_gpus(h)
        self.assertEqual(
            reply,
            '{"fallback":true,"gpus":[{"discrete":true,"id":-1,"name":"NVIDIA GeForce RTX 3060"}],'
            '"missing":[],"no_driver":["NVIDIA GeForce RTX 3060"],"preferred":-1,"repaired":[]}')
        self.assertEqual(len(self.runs("realesrgan-ncnn-vulkan")), 1)
        self.assertEqual(len(self.runs("powershell")), 2)  # the adapters, then the fallback name

    def test_no_engine_and_no_windows_tools_give_the_default_name(self):
        os.unlink(os.path.join(self.exe_dir, "bin", "realesrgan-ncnn-vulkan"))
        with self.harness([]) as h:
            reply = self.list_gpus(h)
        self.assertEqual(
            reply,
            '{"fallback":true,"gpus":[{"discrete":true,"id":-1,"name":"默认 GPU"}],'
            '"missing":[],"no_driver":[],"preferred":-1,"repaired":[]}')

    def test_each_vendor_once_and_the_first_manifests_stay_for_the_process(self):
        self.put_tools("powershell")
        self.set_adapters(RTX_3060, "NVIDIA GeForce RTX 4090", RX_6600)
        self.put_library("nvoglv64.dll")
        self.put_library("amdvlk64.dll")
        self.put_library("igvk64.dll")
        nvidia = os.path.join(self.app_data, "icd_nvidia.json")
        amd = os.path.join(self.app_data, "icd_amd.json")
        intel = os.path.join(self.app_data, "icd_intel.json")
        devices = [device_line(0, "llvmpipe (LLVM 15.0.6, 256 bits)")]
        with_drivers = [device_line(1, RTX_3060), device_line(2, RX_6600)]
        with self.harness(devices, with_drivers) as h:
            first = json.loads(self.list_gpus(h))
            self.set_adapters(RTX_3060, RX_6600, ARC_A770)  # an Intel adapter shows up
            second = json.loads(self.list_gpus(h))
        # The 4090 shares three tokens with the listed 3060, so it is not missing; the 3060 was
        # the vendor's one attempt.
        self.assertEqual(first["repaired"], [RTX_3060, RX_6600])
        self.assertEqual((first["missing"], first["no_driver"]), ([], []))
        # The Intel manifest is written but not passed on: the first value stays.
        self.assertTrue(os.path.exists(intel))
        self.assertEqual((second["missing"], second["repaired"], second["no_driver"]), ([ARC_A770], [], []))
        joined = nvidia + ";" + amd
        self.assertEqual([p["vk_add_driver_files"] for p in self.runs("realesrgan-ncnn-vulkan")],
                         [None, joined, joined, joined])

    def test_repaired_keeps_only_the_adapters_the_second_probe_lists(self):
        self.put_tools("powershell")
        self.set_adapters(RX_6600, RTX_3060)
        self.put_library("nvoglv64.dll")
        self.put_library("amdvlk64.dll")
        with self.harness([device_line(0, INTEL_UHD)], [device_line(1, RTX_3060)]) as h:
            reply = self.list_gpus(h)
        self.assertEqual(
            reply,
            '{"fallback":false,"gpus":[{"discrete":false,"id":0,"name":"Intel(R) UHD Graphics 770"},'
            '{"discrete":true,"id":1,"name":"NVIDIA GeForce RTX 3060"}],'
            '"missing":["AMD Radeon RX 6600"],"no_driver":[],"preferred":1,"repaired":["NVIDIA GeForce RTX 3060"]}')
        joined = os.path.join(self.app_data, "icd_amd.json") + ";" + os.path.join(self.app_data, "icd_nvidia.json")
        self.assertEqual(self.runs("realesrgan-ncnn-vulkan")[-1]["vk_add_driver_files"], joined)

    def test_second_adapter_of_a_vendor_is_in_neither_list(self):
        self.put_tools("powershell")
        self.set_adapters("NVIDIA GeForce RTX 4090", "Quadro P2000", RX_6600)
        self.put_library("amdvlk64.dll")
        with self.harness([device_line(0, INTEL_UHD)], [device_line(1, RX_6600)]) as h:
            reply = json.loads(self.list_gpus(h))
        self.assertEqual(reply["no_driver"], ["NVIDIA GeForce RTX 4090"])
        self.assertEqual(reply["repaired"], [RX_6600])
        self.assertEqual(reply["missing"], ["NVIDIA GeForce RTX 4090", "Quadro P2000"])

    def test_without_an_application_data_folder_the_manifest_goes_to_the_current_folder(self):
        self.put_tools("powershell")
        self.set_adapters(RTX_3060)
        self.put_library("nvoglv64.dll")
        cwd = os.path.join(self.tmp, "cwd")
        os.makedirs(cwd)
        with self.harness([device_line(0, INTEL_UHD)], [device_line(1, RTX_3060)], app_data="none", cwd=cwd) as h:
            reply = json.loads(self.list_gpus(h))
        self.assertEqual(reply["repaired"], [RTX_3060])
        self.assertTrue(os.path.isfile(os.path.join(cwd, "icd_nvidia.json")))
        self.assertEqual(self.runs("realesrgan-ncnn-vulkan")[-1]["vk_add_driver_files"], "./icd_nvidia.json")


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Black-box tests of the finders of big files: Velmarind.exe under Wine, in a
private copy of the test prefix with real user folders, finds database dumps
(sparse fixture files) and consolidates them, and finds and removes Ollama
models that share data files.

Usage: finders_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import json
import os
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_blackbox as sb  # noqa: E402

MIB = 1024 * 1024


def sparse(path, size, head=b"-- dump\n"):
    """A file of size bytes that takes almost no disk: head, then a hole."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(size)
    return path


class Finders(sb.PrivatePrefix):
    @classmethod
    def setUpClass(cls):
        cls.home = cls.make_prefix()
        cls.user = os.path.basename(cls.home)
        cls.homew = "C:\\users\\" + cls.user
        cls.downloads = os.path.join(cls.home, "Downloads")
        cls.projects = os.path.join(cls.prefix, "drive_c", "vq-projects")
        cls.projectsw = "C:\\vq-projects"

        cls.serve(sb.DataFolder())

    def call(self, method, path, body=None):
        data = json.dumps(body).encode() if method == "POST" else None
        status, _, reply = sb.raw_api(self, method, path, body=data)
        return status, json.loads(reply)

    ok = sb.json_api

    def run_job(self, path, body):
        return self.wait_job(self.ok("POST", path, body)["jobId"])

    def wait_job(self, job_id):
        return sb.finish(self, job_id, timeout=240)

    def scan(self, module):
        return sb.scan_report(self, module, timeout=240)

    def act(self, module, action, ids, **extra):
        body = {"module": module, "action": action, "ids": ids, "mode": "permanent"}
        body.update(extra)
        return self.call("POST", "/api/action", body)

    def act_done(self, module, action, ids, **extra):
        status, reply = self.act(module, action, ids, **extra)
        self.assertEqual(status, 200, reply)
        done = self.wait_job(reply["jobId"])
        self.assertEqual(done["job"]["state"], "done", done)
        return done["result"]

    def test_dumps(self):
        self.ok("POST", "/api/settings", {"projectRoots": [self.projectsw]})
        size = 120 * MIB
        keep = sparse(os.path.join(self.downloads, "shop.sql"), size)
        copy = sparse(os.path.join(self.projects, "web", "shop (1).sql"), size)
        lone = sparse(os.path.join(self.downloads, "crm.sql"), 101 * MIB, b"-- crm\n")
        report = self.scan("dumps")
        items = {i["title"]: i for i in report["items"]}
        label = "Identical: shop.sql \u00d72 (SHA-256 verified)"
        self.assertEqual(items["shop.sql"]["group"], label)
        self.assertEqual(items["shop.sql"]["risk"], "keep")
        self.assertEqual(items["shop.sql"]["actions"], ["consolidate"])
        self.assertEqual(items["shop (1).sql"]["group"], label)
        self.assertEqual(items["shop (1).sql"]["actions"], ["delete"])
        self.assertTrue(items["shop (1).sql"]["selected"])
        self.assertEqual(items["crm.sql"]["category"], "Unique dumps")
        self.assertEqual(report["info"][0], {"label": "Dumps found", "value": "3"})

        # The copy changes after the scan: deleting it is refused.
        with open(copy, "r+b") as f:
            f.write(b"-- edited")
        later = time.time() + 5
        os.utime(copy, (later, later))
        status, reply = self.act("dumps", "delete", [items["shop (1).sql"]["id"]])
        if status == 200:
            done = self.wait_job(reply["jobId"])
            self.assertEqual(done["result"]["items"], 0, done)
            failed = done["result"]["failed"]
        else:
            failed = [reply["error"]]
        self.assertTrue(any("file changed since the scan \u2014 rescan first" in f for f in failed),
                        failed)
        self.assertTrue(os.path.exists(copy))

        # Consolidating with zip leaves a verified archive and frees the source.
        res = self.act_done("dumps", "consolidate", [items["crm.sql"]["id"]], options={
            "compression": "zip"})
        self.assertEqual(res["items"], 1, res)
        target = os.path.join(self.downloads, "Database_Dumps")
        archive = os.path.join(target, "crm.sql.zip")
        self.assertEqual(res["paths"], [self.homew + "\\Downloads\\Database_Dumps\\crm.sql.zip"])
        self.assertFalse(os.path.exists(lone))
        with zipfile.ZipFile(archive) as z:
            self.assertIsNone(z.testzip())
            self.assertEqual(z.getinfo("crm.sql").file_size, 101 * MIB)
        self.assertGreater(res["freed"], 100 * MIB)
        self.assertTrue(os.path.exists(keep))

    def test_ollama(self):
        store = os.path.join(self.home, ".ollama", "models")
        blobs = os.path.join(store, "blobs")

        def blob(c, size):
            return sparse(os.path.join(blobs, "sha256-" + c * 64), size, b"GGUF")

        def manifest(model, layers, text=None):
            path = os.path.join(store, "manifests", "registry.example", "library", model, "latest")
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if text is None:
                text = json.dumps({"schemaVersion": 2,
                                   "config": {"digest": "sha256:" + "c" * 64, "size": 1},
                                   "layers": [{"digest": "sha256:" + c * 64, "size": 1}
                                              for c in layers]})
            with open(path, "w") as f:
                f.write(text)
            return path

        shared, own_a, own_b = blob("d", 400 * MIB), blob("a", 300 * MIB), blob("b", 200 * MIB)
        config, partial = blob("c", 100), blob("e", 50 * MIB)
        os.rename(partial, partial + "-partial")
        partial += "-partial"
        manifest("alpha", "da")
        manifest("beta", "db")

        report = self.scan("aimodels")
        models = {i["title"]: i for i in report["items"] if i["category"] == "Ollama"}
        self.assertEqual(sorted(models), ["alpha:latest", "beta:latest"])
        self.assertEqual(models["alpha:latest"]["size"], 300 * MIB)
        self.assertTrue(models["alpha:latest"]["note"].startswith("Shares "), models)

        res = self.act_done("aimodels", "ollama-remove", [models["alpha:latest"]["id"]])
        self.assertEqual(res["items"], 1, res)
        self.assertFalse(os.path.exists(own_a))
        self.assertTrue(all(os.path.exists(p) for p in (shared, own_b, config)))

        # A third model whose manifest is broken: nothing may be pruned.
        own_f = blob("f", 100 * MIB)
        broken = manifest("gamma", "f", text='{"layers": [{"digest": ')
        report = self.scan("aimodels")
        models = {i["title"]: i for i in report["items"] if i["category"] == "Ollama"}
        self.assertEqual(sorted(models), ["beta:latest"])
        res = self.act_done("aimodels", "ollama-remove", [models["beta:latest"]["id"]])
        self.assertEqual(res["items"], 1, res)
        self.assertEqual(res.get("freed", 0), 0, res)
        self.assertTrue(any(broken.split(os.sep)[-2] in m for m in res.get("messages", [])), res)
        self.assertTrue(all(os.path.exists(p) for p in (shared, own_b, config, own_f)))

        # Once the third model is whole again and removed, only the partial
        # download is left.
        manifest("gamma", "f")
        report = self.scan("aimodels")
        models = {i["title"]: i for i in report["items"] if i["category"] == "Ollama"}
        res = self.act_done("aimodels", "ollama-remove", [models["gamma:latest"]["id"]])
        self.assertEqual(sorted(os.listdir(blobs)), [os.path.basename(partial)])


if __name__ == "__main__":
    sb.main()

#!/usr/bin/env python3
"""Black-box test of the app caches, build and emulator caches, and chat
media finders: Velmarind.exe scans each module on fixture folders in a
private copy of the test prefix, the reports carry the expected titles,
categories and selection, clearing nested app caches frees their bytes once,
and deleting preserved emulator data is refused.

Usage: caches_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import json
import os

import server_blackbox as sb

MIB = 1024 * 1024
DOT = "\u00b7"


class CacheFinders(sb.PrivatePrefix):
    api = sb.json_api

    @classmethod
    def setUpClass(cls):
        for var in ("ANDROID_USER_HOME", "ANDROID_AVD_HOME", "GRADLE_USER_HOME"):
            os.environ.pop(var, None)
        home = cls.make_prefix()
        local = os.path.join(home, "AppData", "Local")
        roaming = os.path.join(home, "AppData", "Roaming")
        write = sb.write

        # App caches: an Electron app, and VS Code whose "Code Cache\js" the
        # browser scan offers while the Electron search offers "Code Cache".
        write(os.path.join(roaming, "Notion", "Code Cache", "js", "a"), b"s" * 700)
        write(os.path.join(roaming, "Notion", "GPUCache", "data_0"), b"g" * 300)
        write(os.path.join(roaming, "Notion", "Service Worker", "CacheStorage", "w"), b"w" * 50)
        cls.code_cache = os.path.join(roaming, "Code", "Code Cache")
        write(os.path.join(cls.code_cache, "js", "index"), b"j" * 4000)
        write(os.path.join(cls.code_cache, "wasm", "w"), b"w" * 1000)
        write(os.path.join(roaming, "Code", "GPUCache", "data_0"), b"g" * 100)
        cls.code_settings = write(os.path.join(roaming, "Code", "User", "settings.json"), b"{}")

        # Build and emulator caches.
        avd = os.path.join(home, ".android", "avd", "Pixel_7.avd")
        write(os.path.join(avd, "snapshots", "default_boot", "ram.bin"), b"r" * 900)
        write(os.path.join(avd, "cache.img"), b"c" * 500)
        cls.userdata = write(os.path.join(avd, "userdata-qemu.img"), b"u" * 800)
        write(os.path.join(local, "npm-cache", "_cacache", "x"), b"n" * 200)
        web = os.path.join(home, "dev", "web")
        write(os.path.join(web, "package.json"), b"{}")
        write(os.path.join(web, "node_modules", "left-pad", "index.js"), b"m" * (MIB + 1))
        write(os.path.join(home, "dev", "tiny", "package.json"), b"{}")
        write(os.path.join(home, "dev", "tiny", "node_modules", "a.js"), b"m" * MIB)

        # Chat media.
        transfers = os.path.join(local, "Packages", "5319275A.WhatsAppDesktop_cv1g1gvanyjgm",
                                 "LocalState", "shared", "transfers")
        write(os.path.join(transfers, "voice.opus"), b"o" * 600)
        write(os.path.join(home, "Downloads", "Telegram Desktop", "clip.mp4"), b"v" * 400)
        write(os.path.join(home, "Pictures", "WhatsApp Image 2024-03-01 at 10.15.22.jpeg"),
              b"p" * 300)
        write(os.path.join(home, "Pictures", "holiday.jpeg"), b"h" * 300)

        cls.serve(sb.DataFolder())

    def fields(self, item):
        return (item["category"], item["title"], item["risk"], item["selected"])

    def test_app_caches(self):
        report = self.scan("appcache")
        items = {i["path"].split("\\Roaming\\", 1)[-1]: i for i in report["items"]}
        self.assertEqual(self.fields(items["Notion\\Code Cache"]),
                         ("Notion", "Code Cache", "safe", True))
        self.assertEqual(self.fields(items["Notion\\GPUCache"]),
                         ("Notion", "GPUCache", "safe", True))
        self.assertEqual(self.fields(items["Notion\\Service Worker\\CacheStorage"]),
                         ("Notion", "Service Worker\\CacheStorage", "review", False))
        self.assertEqual(self.fields(items["Code\\GPUCache"]),
                         ("VS Code", "App data " + DOT + " GPUCache", "safe", True))
        self.assertEqual(items["Code\\GPUCache"]["meta"]["app"], "VS Code")
        code = items["Code\\Code Cache"]
        self.assertEqual(self.fields(code), ("Visual Studio Code", "Code Cache", "safe", True))
        self.assertEqual(code["size"], 5000)
        self.assertFalse([p for p in items if p.startswith("Code\\Code Cache\\")])
        # Category totals order the report: VS Code items (5,100 bytes) first.
        cats = [i["category"] for i in report["items"]]
        self.assertEqual(cats.index("Visual Studio Code"), 0)

        chosen = [i["id"] for i in report["items"] if i["selected"]]
        done = self.run_job("/api/action", {"module": "appcache", "action": "delete",
                                            "ids": chosen, "mode": "permanent"})
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertEqual(done["result"]["freed"],
                         sum(i["size"] for i in report["items"] if i["selected"]))
        self.assertNotIn("failed", done["result"])
        self.assertEqual(os.listdir(self.code_cache), [])
        self.assertTrue(os.path.exists(self.code_settings))

    def test_build_and_emulator_caches(self):
        report = self.scan("devcaches")
        items = {i["title"]: i for i in report["items"]}
        self.assertEqual(self.fields(items["Pixel_7 " + DOT + " quickboot snapshots"]),
                         ("Android emulator (AVD)", "Pixel_7 " + DOT + " quickboot snapshots",
                          "safe", True))
        self.assertEqual(items["Pixel_7 " + DOT + " cache.img"]["size"], 500)
        self.assertEqual(self.fields(items["npm cache"]),
                         ("Package managers", "npm cache", "safe", True))
        self.assertEqual(self.fields(items["web\\node_modules"]),
                         ("node_modules (dependency trees)", "web\\node_modules", "review",
                          False))
        self.assertNotIn("tiny\\node_modules", items)

        self.assertEqual(len(report["protected"]), 1)
        kept = report["protected"][0]
        self.assertEqual((kept["category"], kept["title"], kept["risk"], kept["actions"]),
                         ("Preserved", "Pixel_7.avd " + DOT + " userdata-qemu.img", "protected",
                          []))
        # The route never hands preserved items to the executor, which would
        # refuse them ("action \"delete\" not allowed for this item").
        body = json.dumps({"module": "devcaches", "action": "delete", "ids": [kept["id"]],
                           "mode": "permanent"}).encode()
        status, _, reply = self.raw_api("POST", "/api/action", body=body)
        self.assertEqual((status, json.loads(reply)), (400, {
            "error": "nothing to do \u2014 items must come from the latest preview scan"}))
        self.assertTrue(os.path.exists(self.userdata))

    def test_chat_media(self):
        report = self.scan("chatmedia")
        got = [(i["title"], i["category"], i["group"], i["selected"]) for i in report["items"]]
        self.assertEqual(got, [
            ("voice.opus", "WhatsApp voice and audio", "Kept by WhatsApp for Windows", False),
            ("clip.mp4", "Telegram videos", "Saved by Telegram Desktop", False),
            ("WhatsApp Image 2024-03-01 at 10.15.22.jpeg", "WhatsApp photos",
             "Saved from WhatsApp into Pictures", False),
        ])
        self.assertEqual(report["items"][2]["meta"]["preview"], "1")
        self.assertEqual([r["label"] for r in report["info"]], ["WhatsApp", "Telegram"])


if __name__ == "__main__":
    sb.main()

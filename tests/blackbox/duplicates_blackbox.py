#!/usr/bin/env python3
"""Black-box test of the duplicate finder: Velmarind.exe under Wine scans a
fixture folder on the prefix's C: drive through /api/duplicates/scan, then
removes the extra copies through /api/action.

Usage: duplicates_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_blackbox as sb  # noqa: E402


def picture(seed):
    return bytes((seed + i * 13) % 256 for i in range(40000))


class Duplicates(sb.Served):
    @classmethod
    def setUpClass(cls):
        cls.serve(sb.DataFolder())
        cls.fx = cls.data.path("dups")
        cls.fxw = cls.data.windows + "\\dups"
        cls.photo = picture(1)
        sb.write(os.path.join(cls.fx, "Pictures", "beach.jpg"), cls.photo)
        sb.write(os.path.join(cls.fx, "Downloads", "IMG_1.jpg"), cls.photo)
        sb.write(os.path.join(cls.fx, "Downloads", "IMG_1 (1).jpg"), cls.photo)
        # Same size and start, different end: not a copy.
        other = bytearray(cls.photo)
        other[-1] ^= 1
        sb.write(os.path.join(cls.fx, "Downloads", "near.jpg"), bytes(other))

    api = sb.raw_api
    ok = sb.json_api

    def scan(self):
        reply = self.ok("POST", "/api/duplicates/scan", {"roots": [self.fxw], "minSizeKB": 1})
        done = self.finish(reply["jobId"])
        self.assertEqual(done["job"]["state"], "done", done)
        return self.ok("GET", "/api/report?module=duplicates")

    def test_scan_delete_copies_and_rescan(self):
        report = self.scan()
        items = report["items"]
        self.assertEqual([i["path"] for i in items], [
            self.fxw + "\\Pictures\\beach.jpg", self.fxw + "\\Downloads\\IMG_1.jpg",
            self.fxw + "\\Downloads\\IMG_1 (1).jpg"])
        keeper, copies = items[0], items[1:]
        self.assertEqual(keeper["risk"], "keep")
        self.assertTrue(all(c["selected"] for c in copies))
        self.assertEqual(report["extra"]["groups"], 1)
        self.assertEqual(report["extra"]["wasted"], 2 * len(self.photo))

        status, headers, body = self.api("GET", "/api/preview?id=" + keeper["id"])
        self.assertEqual(status, 200)
        self.assertEqual(body, self.photo)
        # Over the wire too: a part of the picture, and nothing when the
        # browser's copy is current.
        status, part_headers, body = self.api("GET", "/api/preview?id=" + keeper["id"],
                                              headers={"Range": "bytes=100-199"})
        self.assertEqual(status, 206)
        self.assertEqual(part_headers["content-range"], "bytes 100-199/%d" % len(self.photo))
        self.assertEqual(body, self.photo[100:200])
        status, cached_headers, body = self.api(
            "GET", "/api/preview?id=" + keeper["id"],
            headers={"If-Modified-Since": headers["last-modified"]})
        self.assertEqual(status, 304)
        self.assertEqual(body, b"")
        self.assertNotIn("content-length", cached_headers)

        reply = self.ok("POST", "/api/action", {"module": "duplicates", "action": "delete",
                                                "ids": [c["id"] for c in copies],
                                                "mode": "permanent"})
        done = self.finish(reply["jobId"])
        self.assertEqual(done["job"]["state"], "done", done)
        self.assertEqual(done["result"]["items"], 2, done)
        self.assertFalse(os.path.exists(os.path.join(self.fx, "Downloads", "IMG_1.jpg")))
        self.assertFalse(os.path.exists(os.path.join(self.fx, "Downloads", "IMG_1 (1).jpg")))
        with open(os.path.join(self.fx, "Pictures", "beach.jpg"), "rb") as f:
            self.assertEqual(f.read(), self.photo)
        self.assertTrue(os.path.exists(os.path.join(self.fx, "Downloads", "near.jpg")))

        pruned = self.ok("GET", "/api/report?module=duplicates")
        self.assertEqual(pruned["items"], [])
        self.assertEqual(pruned["extra"]["groups"], 0)

        again = self.scan()
        self.assertEqual(again["items"], [])
        self.assertEqual(again["info"][0], {"label": "Duplicate groups", "value": "0"})


if __name__ == "__main__":
    sb.main()

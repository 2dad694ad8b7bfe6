#!/usr/bin/env python3
"""A pack server for benchmarks: serves one folder on 127.0.0.1 only, with
"Range: bytes=N-" answered by 206 and the rest of the file, as the AI pack's
download asks when it resumes a ".part".
   pack_server.py <folder> <port>"""
import http.server
import os
import re
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.translate_path(self.path)
        if not os.path.isfile(path):
            self.send_error(404)
            return
        size = os.path.getsize(path)
        m = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
        start = int(m.group(1)) if m else 0
        if start >= size:
            self.send_error(416)
            return
        self.send_response(206 if m else 200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size - start))
        if m:
            self.send_header("Content-Range", f"bytes {start}-{size - 1}/{size}")
        self.end_headers()
        with open(path, "rb") as f:
            f.seek(start)
            while True:
                piece = f.read(1 << 20)
                if not piece:
                    break
                self.wfile.write(piece)


def main():
    folder, port = sys.argv[1], int(sys.argv[2])
    os.chdir(folder)
    http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()


if __name__ == "__main__":
    main()

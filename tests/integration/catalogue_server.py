"""A loopback catalogue and model-file server of the tests' own (plain HTTP on 127.0.0.1).

Use it from a Python test:

    with CatalogueServer(files_dir=tmp) as server:
        model = server.add_model("realesr-animevideov3", {"x.param": b"...", "x.bin": b"..."})
        server.models = [model]
        ... quillow-headless --api-base server.api_base ...

or as a process (the C++ unit tests do):

    python3 catalogue_server.py --files DIR [--catalogue FILE] --port-file PATH

which writes the port to PATH once it listens, reads the catalogue body from FILE at every request
and ends with its parent.

Routes:
    /api/models.php            the catalogue: `catalogue_body` when set, else {"ok":true,"models":models}
                               (status `catalogue_status`)
    /files/REL                 the file REL of files_dir (404 when missing)
    /status/CODE/...           answers CODE with a short text body
    /stall-head/...            accepts the request and never answers
    /stall-body/N/REL          headers of REL and its first N bytes, then nothing more
    /reset/N/REL               headers of REL and its first N bytes, then a connection reset
    /short/N/REL               headers of REL and its first N bytes, then a clean close
    /redirect/K/REL            K redirects (302), then /files/REL
    /redirect-loop/...         a redirect to itself, for ever
    /chunked/N/REL             REL in chunked transfer encoding, N bytes per chunk
"""

import argparse
import hashlib
import http.server
import json
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "catalogue-test"

    def log_message(self, *args):
        pass

    def do_GET(self):
        owner = self.server.owner
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        owner._record(path)
        parts = path.lstrip("/").split("/", 2)
        try:
            route = parts[0]
            if path == "/api/models.php":
                return self._catalogue(owner)
            if route == "files":
                return self._file(owner, path[len("/files/"):])
            if route == "status":
                code = int(parts[1])
                return self._send(code, ("error %d" % code).encode())
            if route == "stall-head":
                owner._stopping.wait(owner.stall_seconds)
                self.close_connection = True
                return
            if route in ("stall-body", "reset", "short"):
                return self._partial(owner, route, int(parts[1]), parts[2])
            if route == "redirect":
                hops = int(parts[1])
                target = "/redirect/%d/%s" % (hops - 1, parts[2]) if hops > 1 else "/files/" + parts[2]
                return self._redirect(target)
            if route == "redirect-loop":
                return self._redirect(path)
            if route == "chunked":
                return self._chunked(owner, int(parts[1]), parts[2])
        except (ValueError, IndexError):
            pass
        except (BrokenPipeError, ConnectionResetError):
            return
        self._send(404, b"not found")

    def _send(self, code, body, content_type="text/plain"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _redirect(self, target):
        self.send_response(302)
        self.send_header("Location", target)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def _catalogue(self, owner):
        body = owner._catalogue_bytes()
        owner._stopping.wait(owner.catalogue_delay)
        self._send(owner.catalogue_status, body, "application/json")

    def _local(self, owner, rel):
        full = os.path.realpath(os.path.join(owner.files_dir, rel))
        root = os.path.realpath(owner.files_dir)
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            return None
        return full

    def _local_bytes(self, owner, rel):
        full = self._local(owner, rel)
        if full is None:
            return None
        with open(full, "rb") as f:
            return f.read()

    def _file(self, owner, rel):
        full = self._local(owner, rel)
        if full is None:
            return self._send(404, b"not found")
        size = os.path.getsize(full)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(full, "rb") as f:
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                self.wfile.write(block)

    def _partial(self, owner, route, count, rel):
        data = self._local_bytes(owner, rel)
        if data is None:
            return self._send(404, b"not found")
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[:count])
        self.wfile.flush()
        if route == "stall-body":
            owner._stopping.wait(owner.stall_seconds)
        elif route == "reset":
            # Linger 0: closing sends a reset instead of the normal end of stream.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close_connection = True

    def _chunked(self, owner, step, rel):
        data = self._local_bytes(owner, rel)
        if data is None:
            return self._send(404, b"not found")
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for i in range(0, len(data), step):
            piece = data[i:i + step]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.flush()
        self.wfile.write(b"0\r\n\r\n")


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that hang up early are part of the tests.
        if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)


class CatalogueServer:
    """Serves a catalogue (`models`, or a raw `catalogue_body`) and the files of `files_dir`."""

    def __init__(self, files_dir, models=None, catalogue_body=None, catalogue_status=200,
                 catalogue_file=None, stall_seconds=120):
        self.files_dir = str(files_dir)
        self.models = list(models or [])
        self.catalogue_body = catalogue_body
        self.catalogue_status = catalogue_status
        self.catalogue_file = catalogue_file
        self.stall_seconds = stall_seconds
        # Seconds that the catalogue's answer waits, once its body is read (a slow server).
        self.catalogue_delay = 0
        self.requests = []
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._server = None
        self._thread = None

    # Lifecycle
    def start(self):
        os.makedirs(self.files_dir, exist_ok=True)
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.owner = self
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stopping.set()
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # Addresses
    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def base(self):
        return "http://127.0.0.1:%d" % self.port

    @property
    def api_base(self):
        return self.base + "/api"

    def url(self, path):
        return self.base + "/" + path.lstrip("/")

    def file_url(self, rel):
        return self.url("files/" + rel)

    # Content
    def add_file(self, rel, data):
        """Writes a file to serve and returns its catalogue entry (one source, size, sha256)."""
        full = os.path.join(self.files_dir, rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        return {"file": rel, "urls": [self.file_url(rel)], "size": len(data),
                "sha256": hashlib.sha256(data).hexdigest()}

    def add_model(self, name, files, title=None, scale=4, total_size=None):
        """Writes `files` ({name inside the model folder: bytes}) under `name`/ and returns the
        model's catalogue entry; append it to `models` to publish it."""
        entries = [self.add_file(name + "/" + rel, data) for rel, data in files.items()]
        total = sum(e["size"] for e in entries) if total_size is None else total_size
        return {"name": name, "title": title or name, "scale": scale, "total_size": total, "files": entries}

    def requested(self, prefix=""):
        with self._lock:
            return [p for p in self.requests if p.startswith(prefix)]

    def _record(self, path):
        with self._lock:
            self.requests.append(path)

    def _catalogue_bytes(self):
        if self.catalogue_file:
            try:
                with open(self.catalogue_file, "rb") as f:
                    return f.read()
            except OSError:
                return b""
        if self.catalogue_body is not None:
            body = self.catalogue_body
            return body if isinstance(body, bytes) else body.encode()
        return json.dumps({"ok": True, "models": self.models}, ensure_ascii=False).encode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", required=True)
    parser.add_argument("--catalogue")
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--stall-seconds", type=float, default=120)
    args = parser.parse_args()
    server = CatalogueServer(args.files, catalogue_file=args.catalogue, stall_seconds=args.stall_seconds).start()
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.port))
    os.replace(tmp, args.port_file)
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    server.stop()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""A scripted stand-in for the Messages API, for running a real host against it.

The server answers on 127.0.0.1. Every request whose body offers the model tools is a
turn of the main conversation and gets the next turn of the script; any other request
(a title or summary, a quota probe, token counting) gets a harmless answer and leaves
the script where it is. Every request is recorded, so that a test can see what reached
the model.

A script is a JSON list of turns. A turn is an object with an optional "text" and an
optional "tools" list of {"name": ..., "input": {...}}; a turn with tools ends with the
stop reason "tool_use", any other with "end_turn". Once the script is spent, every main
turn answers the text "Done." so that a host that keeps going still ends.

Run alone: model_server.py SCRIPT LOG [PORT_FILE]; the chosen port is printed (and
written to PORT_FILE) once the server listens.
"""

import http.server
import json
import sys
import threading

SPENT_TEXT = "Done."


def _sse(event, data):
    return f"event: {event}\ndata: {json.dumps(data, separators=(',', ':'))}\n\n".encode()


class ModelServer:
    """The script, the request record and the HTTP server around them."""

    def __init__(self, turns, log_path=None):
        self.turns = list(turns)
        self.log_path = log_path
        self.lock = threading.Lock()
        self.requests = []  # every request: {"path", "main", "turn", "body"}
        self.next_turn = 0
        self.tool_ids = 0
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _handler_for(self))
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = None

    def start(self):
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.port}"

    def main_requests(self):
        with self.lock:
            return [r for r in self.requests if r["main"]]

    # Called with the lock held.
    def _record(self, path, body, main, turn_index):
        record = {"path": path, "main": main, "turn": turn_index, "body": body}
        self.requests.append(record)
        if self.log_path:
            with open(self.log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(record) + "\n")

    def count_tokens(self, path, body):
        with self.lock:
            self._record(path, body, False, None)
        return {"input_tokens": 100}

    # The content blocks of the answer to one request, and its stop reason.
    def answer(self, path, body):
        main = isinstance(body, dict) and bool(body.get("tools"))
        with self.lock:
            turn_index = None
            if main:
                turn_index = self.next_turn
                self.next_turn += 1
            self._record(path, body, main, turn_index)
            if not main:
                return [{"type": "text", "text": "Scripted session"}], "end_turn"
            turn = self.turns[turn_index] if turn_index < len(self.turns) else {"text": SPENT_TEXT}
            blocks = []
            if turn.get("text"):
                blocks.append({"type": "text", "text": turn["text"]})
            for call in turn.get("tools", []):
                self.tool_ids += 1
                blocks.append({"type": "tool_use", "id": f"toolu_scripted_{turn_index}_{self.tool_ids:04d}",
                               "name": call["name"], "input": call["input"]})
            if not blocks:
                blocks.append({"type": "text", "text": SPENT_TEXT})
            return blocks, ("tool_use" if turn.get("tools") else "end_turn")


def _message(model, blocks, stop_reason):
    return {"id": "msg_scripted", "type": "message", "role": "assistant", "model": model,
            "content": blocks, "stop_reason": stop_reason, "stop_sequence": None,
            "usage": {"input_tokens": 10, "output_tokens": 10,
                      "cache_creation_input_tokens": 0, "cache_read_input_tokens": 0}}


def _stream(model, blocks, stop_reason):
    start = _message(model, [], None)
    start["usage"]["output_tokens"] = 1
    out = [_sse("message_start", {"type": "message_start", "message": start})]
    for index, block in enumerate(blocks):
        if block["type"] == "text":
            out.append(_sse("content_block_start", {"type": "content_block_start", "index": index,
                                                    "content_block": {"type": "text", "text": ""}}))
            out.append(_sse("content_block_delta", {"type": "content_block_delta", "index": index,
                                                    "delta": {"type": "text_delta", "text": block["text"]}}))
        else:
            out.append(_sse("content_block_start", {"type": "content_block_start", "index": index,
                                                    "content_block": {"type": "tool_use", "id": block["id"],
                                                                      "name": block["name"], "input": {}}}))
            out.append(_sse("content_block_delta", {"type": "content_block_delta", "index": index,
                                                    "delta": {"type": "input_json_delta",
                                                              "partial_json": json.dumps(block["input"])}}))
        out.append(_sse("content_block_stop", {"type": "content_block_stop", "index": index}))
    out.append(_sse("message_delta", {"type": "message_delta",
                                      "delta": {"stop_reason": stop_reason, "stop_sequence": None},
                                      "usage": {"output_tokens": 10}}))
    out.append(_sse("message_stop", {"type": "message_stop"}))
    return b"".join(out)


def _handler_for(server):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def _send(self, status, content_type, payload):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

        def _json(self, status, value):
            self._send(status, "application/json", json.dumps(value).encode())

        def do_HEAD(self):
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def do_GET(self):
            # Model lists, settings and the like: an empty answer of the usual shape.
            self._json(200, {"data": [], "has_more": False})

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length) if length else b""
            try:
                body = json.loads(raw) if raw else None
            except ValueError:
                body = None
            path = self.path.split("?", 1)[0]
            if path.endswith("/count_tokens"):
                self._json(200, server.count_tokens(path, body))
                return
            if not path.endswith("/v1/messages"):
                self._json(404, {"type": "error", "error": {"type": "not_found_error", "message": path}})
                return
            blocks, stop_reason = server.answer(path, body)
            model = body.get("model", "claude-scripted") if isinstance(body, dict) else "claude-scripted"
            if isinstance(body, dict) and body.get("stream"):
                self._send(200, "text/event-stream", _stream(model, blocks, stop_reason))
            else:
                self._json(200, _message(model, blocks, stop_reason))

    return Handler


def main(argv):
    if len(argv) not in (3, 4):
        print("usage: model_server.py SCRIPT LOG [PORT_FILE]", file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        turns = json.load(f)
    server = ModelServer(turns, argv[2])
    if len(argv) == 4:
        with open(argv[3], "w", encoding="utf-8") as f:
            f.write(f"{server.port}\n")
    print(server.port, flush=True)
    server.httpd.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

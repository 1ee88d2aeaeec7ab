#!/usr/bin/env python3
# A virtual keyboard on a wlroots desk (zwp_virtual_keyboard_v1), spoken on
# the Wayland wire directly; on KWin, its fake input. Its keymap is the standard evdev/pc105/us one,
# so a key bound by a program reaches it with the code it expects (wtype
# uploads a keymap of its own, and grabbed keys then do not match).
# Requests on standard input, "<n> <request>", answered "<n> ok" / "<n> err <why>":
#   ready               once the keyboard is made
#   key CODE 1|0        an evdev key code pressed or released
import os
import socket
import struct
import sys
import time

KEYMAP = b"""xkb_keymap {
  xkb_keycodes { include "evdev+aliases(qwerty)" };
  xkb_types { include "complete" };
  xkb_compat { include "complete" };
  xkb_symbols { include "pc+us+inet(evdev)" };
  xkb_geometry { include "pc(pc105)" };
};
\0"""

# The modifier bits of that keymap, by evdev code.
MODS = {42: 1, 54: 1, 29: 4, 97: 4, 56: 8, 100: 8, 125: 64, 126: 64}


class Wire:
    def __init__(self):
        path = os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ["WAYLAND_DISPLAY"])
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 3  # 1 is the display, 2 its registry
        self.buf = b""
        self.globals = {}
        self.done = set()

    def new_id(self):
        n = self.next_id
        self.next_id += 1
        return n

    def send(self, obj, opcode, payload=b"", fds=()):
        head = struct.pack("<II", obj, ((8 + len(payload)) << 16) | opcode)
        anc = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, struct.pack(f"<{len(fds)}i", *fds))] if fds else []
        self.sock.sendmsg([head + payload], anc)

    @staticmethod
    def string(s):
        b = s.encode() + b"\0"
        return struct.pack("<I", len(b)) + b + b"\0" * (-len(b) % 4)

    def roundtrip(self):
        cb = self.new_id()
        self.send(1, 0, struct.pack("<I", cb))  # wl_display.sync
        while cb not in self.done:
            self.read()

    def read(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise RuntimeError("the compositor closed the connection")
        self.buf += chunk
        while len(self.buf) >= 8:
            obj, word = struct.unpack_from("<II", self.buf)
            size, opcode = word >> 16, word & 0xFFFF
            if len(self.buf) < size:
                break
            body, self.buf = self.buf[8:size], self.buf[size:]
            self.event(obj, opcode, body)

    def event(self, obj, opcode, body):
        if obj == 1 and opcode == 0:  # wl_display.error
            oid, code, n = struct.unpack_from("<III", body)
            raise RuntimeError(f"protocol error on object {oid}, code {code}: {body[12:12 + n - 1].decode()}")
        if obj == 2 and opcode == 0:  # wl_registry.global
            name, n = struct.unpack_from("<II", body)
            iface = body[8:8 + n - 1].decode()
            (version,) = struct.unpack_from("<I", body, 8 + n + (-n % 4))
            self.globals[iface] = (name, version)
        elif opcode == 0 and obj not in (1, 2):  # wl_callback.done (the only other events we read)
            self.done.add(obj)

    def bind(self, iface, version):
        name, have = self.globals[iface]
        oid = self.new_id()
        self.send(2, 0, struct.pack("<I", name) + self.string(iface) + struct.pack("<II", min(version, have), oid))
        return oid


def main():
    w = Wire()
    w.send(1, 1, struct.pack("<I", 2))  # wl_display.get_registry
    w.roundtrip()
    if "zwp_virtual_keyboard_manager_v1" in w.globals and "wl_seat" in w.globals:
        seat = w.bind("wl_seat", 1)
        manager = w.bind("zwp_virtual_keyboard_manager_v1", 1)
        kb = w.new_id()
        w.send(manager, 0, struct.pack("<II", seat, kb))
        fd = os.memfd_create("keymap")
        os.write(fd, KEYMAP)
        w.send(kb, 0, struct.pack("<II", 1, len(KEYMAP)), fds=[fd])  # format xkb_v1, fd, size
        os.close(fd)
        fake = None
    elif w.globals.get("org_kde_kwin_fake_input", (0, 0))[1] >= 4:
        # KWin has no virtual keyboard for clients; its fake input sends keys
        # through the desk's own keymap.
        fake = w.bind("org_kde_kwin_fake_input", 4)
        w.send(fake, 0, w.string("tovik-e2e") + w.string("keys for a test"))  # authenticate
        kb = None
    else:
        offered = " ".join(f"{k}/{v[1]}" for k, v in sorted(w.globals.items()))
        print(f"0 err the compositor offers neither zwp_virtual_keyboard_manager_v1 nor org_kde_kwin_fake_input v4: {offered}", flush=True)
        return 1
    w.roundtrip()
    mods = 0
    t0 = time.monotonic()
    for line in sys.stdin:
        parts = line.split()
        if len(parts) < 2:
            continue
        n, what = parts[0], parts[1]
        try:
            if what == "ready":
                pass
            elif what == "key":
                code, down = int(parts[2]), parts[3] == "1"
                ms = int((time.monotonic() - t0) * 1000) & 0xFFFFFFFF
                if fake:
                    w.send(fake, 10, struct.pack("<II", code, 1 if down else 0))  # keyboard_key
                    w.roundtrip()
                    print(f"{n} ok", flush=True)
                    continue
                w.send(kb, 1, struct.pack("<III", ms, code, 1 if down else 0))
                if code in MODS:
                    mods = mods | MODS[code] if down else mods & ~MODS[code]
                    w.send(kb, 2, struct.pack("<IIII", mods, 0, 0, 0))
            else:
                raise RuntimeError(f"no request {what}")
            w.roundtrip()
            print(f"{n} ok", flush=True)
        except RuntimeError as e:
            print(f"{n} err {e}", flush=True)
            if "protocol error" in str(e) or "closed" in str(e):
                return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

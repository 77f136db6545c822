#!/usr/bin/env python3
"""Writes the reply fuzzer's seed corpus (tests/fuzz/corpus/).

Each seed is one short session in the fuzzer's input layout (README.md):
the paths that need several fields to line up at once (a registration id
and an entry naming its cookie, a list cursor on whole entries with handles
in them) are hard for mutation alone, so they start from here.

    python3 tests/fuzz/make_corpus.py
"""
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = os.path.join(HERE, "..", "..", "src", "os", "wincommon", "proxy", "native", "include", "zolproxy.h")

# Steps, by their index in kSteps: a slot step per kind, in Kind's order, then the others.
KINDS = ["manager", "manager2", "engine", "plugin", "plugin2", "port", "port2", "container", "container2", "parameters"]
ADVISE, UNADVISE, RELEASE_BASE, UNKNOWN, CALLBACKS, MODULE, NOTIFY = range(10, 17)
UNLOAD = 19


def header_slots():
    """Each kind's slot names in table order after IUnknown's, from the header's lists."""
    text = open(HEADER).read().replace("\\\n", " ")
    lists = {m.group(1): re.findall(r"ZOL_SLOT0?\((\w+)", m.group(2))
             for m in re.finditer(r"#define ZOL_(\w+)_SLOTS(.*)", text)}
    own = ["IPLUGINMANAGER", "IPLUGINENGINE", "IPLUGIN", "IPLUGINPORT", "IPLUGINCONTAINER", "IPLUGINPARAMETERSET"]
    base = dict(zip(["manager", "engine", "plugin", "port", "container", "parameters"], own))
    slots = {}
    for kind in KINDS:
        first = base[kind.rstrip("2")]
        slots[kind] = lists[first] + (lists[first + "2"] if kind.endswith("2") else [])
    return slots


# The slots a slot step picks from: the notification pair has steps of its own.
PICKABLE = {k: [n for n in names if n not in ("AdviseSink", "UnadviseSink")] for k, names in header_slots().items()}


def slot(kind, name, *args, nulls=0):
    """A slot step: the kind, the slot among the pickable ones, the null bits, the arguments."""
    return u8(KINDS.index(kind)) + u8(PICKABLE[kind].index(name)) + u8(nulls) + b"".join(args)

# kAdvisable's order, and the handle pool's.
ADVISABLE = ["manager", "manager2", "plugin", "plugin2", "port", "port2", "container", "container2", "parameters"]
POOL_BASE = 1  # pool index of the first base object's handle (the manager's)
POOL_MANAGER = 11


def u8(v):
    return struct.pack("<B", v & 0xFF)


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


# ---- Replies ----

def reply(fail=False, length=None, status=None, returned=None, fill=None, patches=()):
    """One shaped reply. length: None (the size offered), 'status' (4 bytes),
    ('short', n) or ('long', extra). status: None (S_OK), 'pass', 'fail' or a word."""
    form = 1 if fail else 0
    tail = b""
    if isinstance(length, tuple) and length[0] == "short":
        form |= 1 << 1
        tail += u16(length[1])
    elif length == "status":
        form |= 2 << 1
    elif isinstance(length, tuple) and length[0] == "long":
        form |= 3 << 1
        tail += u8(length[1])
    if status == "pass":
        form |= 1 << 3
    elif status == "fail":
        form |= 2 << 3
    elif status is not None:
        form |= 3 << 3
        tail += u32(status)
    if returned is not None:
        form |= 0x20
        tail += u32(returned)
    if fill is not None:
        form |= 0x80
        tail += u8(fill)
    if patches:
        form |= 0x40
        tail += u8(len(patches)) + b"".join(patches)
    return u8(form) + tail


def word(at, value):
    return u16(at) + u8(0) + u32(value)


def handle(at, pool_index):
    return u16(at) + u8(1) + u8(pool_index)


def cursor(at, entries):
    """The caller's list start plus whole entries."""
    return u16(at) + u8(2) + u8(entries)


def handles(at, n, first):
    """Pool handles at every entry's plug-in word, from at on."""
    return u16(at) + u8(4) + u8(n) + u8(first)


OK = reply()


# ---- Wait replies ----

def entry(cookie_index=0, words=2, length=None, raw_cookie=None, data=None):
    h = words & 15
    tail = b""
    if length is not None:
        h |= 0x10
        tail += u32(length)
    if raw_cookie is not None:
        h |= 0x20
        tail += u32(raw_cookie)
    else:
        tail += u8(cookie_index)
    if data is not None:
        h |= 0x40
        tail += b"".join(u32(w) for w in data)
    return u8(h) + tail


def wait(entries=(), fail=False, status=None, count=None, size=None, tag=None, mark=None, returned=None, pad=None):
    """size: None, ('delta', d) with -64 <= d < 64, or ('raw', word)."""
    form = 1 if fail else 0
    body = u8(len(entries)) + b"".join(entries)
    if pad is not None:
        form |= 0x80
        body += u32(pad)
    if tag is not None:
        form |= 0x10
        body += u16(tag)
    if mark is not None:
        form |= 0x20
        body += u32(mark)
    if status is not None:
        form |= 2
        body += u32(status)
    if count is not None:
        form |= 4
        body += u32(count)
    if size is not None:
        form |= 8
        body += u8((size[1] + 64) & 0x7F) if size[0] == "delta" else u8(0x80) + u32(size[1])
    if returned is not None:
        form |= 0x40
        body += u32(returned)
    return u8(NOTIFY) + u8(form) + body


# ---- Steps ----

def advise(kind="plugin", value=0x5EED, register=None, first=True):
    """AdviseSink; the registration's reply gives an id unless told otherwise.
    The first registration of an input starts the worker (its control request
    takes a reply first)."""
    if register is None:
        register = reply(patches=[word(4, 0x7700 + ADVISABLE.index(kind))])
    return u8(ADVISE) + u8(ADVISABLE.index(kind)) + u8(0) + u32(value) + (OK if first else b"") + register


def unadvise(kind="plugin", cookie_index=0):
    return u8(UNADVISE) + u8(ADVISABLE.index(kind)) + u8(cookie_index)


def register(block=16, register_reply=None, first=True, context=1):
    if register_reply is None:
        register_reply = reply(patches=[word(4, 0x7800 + context)])
    return (u8(CALLBACKS) + u8(0) + u8(0) + u8(POOL_BASE + 3) + u8(context) + u32(0) + u32(context) + u16(block) +
            u8(3) + (OK if first else b"") + register_reply)


def callbacks(sub, *args):
    return u8(CALLBACKS) + u8(0) + u8(sub) + b"".join(args)


def chunk(length):
    return u16(length)


def list_reply(capacity, first_handle=POOL_BASE, status=None, entries=None):
    """A cursor list's reply (status, count, cursor, entries) moving the cursor over whole entries."""
    n = capacity if entries is None else entries
    return reply(status=status, patches=[word(4, n), cursor(8, n), handles(16, n, first_handle)])


SEEDS = {
    # Object results through the get-object rule, on each family.
    "manager-get-plugin": slot("manager", "GetPluginByValue", u32(1)) + reply(patches=[handle(4, POOL_BASE + 3)]),
    "manager-engine-block": slot("manager2", "GetEngineBlock", u32(2), u8(0x11)) +
                            reply(patches=[handle(4 + 2176, POOL_BASE + 2)]),
    "plugin-get-port": slot("plugin", "GetPortA", u32(3)) + reply(patches=[handle(4, POOL_BASE + 5)]),
    "port-get-plugin-short": slot("port2", "GetPlugin") + reply(length=("short", 6)),
    "container-get-port-by-id": slot("container2", "GetPortByIdB", bytes(range(16))) +
                                reply(patches=[handle(4, POOL_BASE + 6)]),
    "container2-plugin2-with-bytes": slot("container2", "GetPlugin2WithBytes", u32(4), u16(40), u8(0x77), u32(9)) +
                                     reply(patches=[handle(4, POOL_BASE + 4)]),
    "manager2-plugin2-for-object": slot("manager2", "GetPlugin2WithBytesForObject", u32(5), u16(24), u8(0x66), u8(4),
                                        u32(7)) + reply(patches=[handle(4, POOL_BASE + 4)]),
    "query-interface": u8(UNKNOWN) + u8(3) + u8(0) + u8(0) + u8(7) + reply(patches=[handle(4, POOL_BASE + 7)]) +
                       u8(UNKNOWN) + u8(10) + u8(0) + u8(0) + u8(11),
    "class-object": u8(MODULE) + u8(0) + u8(0) + u8(1) + reply(patches=[word(0, 0x00B00200)]) +
                    u8(MODULE) + u8(0) + u8(1) + reply(fail=True),
    # Variable-size exchanges: short, long, failed and over-claimed replies.
    "manager-data-short": slot("manager", "ExchangeData", u8(5), u16(100), u8(0xAB)) +
                          reply(length=("short", 57), fill=0xCD),
    "plugin-data-overclaim": slot("plugin2", "ExchangeData", u8(5), u16(300), u8(0x12)) +
                             reply(returned=0xFFFFFFFF, fill=0x34),
    "container-data-padding": slot("container", "ExchangeData", u8(1), u16(17), u8(0x22)) + reply(length=("long", 9)),
    "parameters-data-at": slot("parameters", "ExchangeDataAt", u32(6), u8(3), u16(33), u8(0x44)) +
                          reply(status="pass", length=("short", 20)),
    "manager2-data-pair": slot("manager2", "ExchangeDataPair", u8(1), u16(12), u8(2), u8(3), u16(40), u8(4)) +
                          reply(fill=0x99, status="fail"),
    "engine-start-stop": slot("engine", "Start") + OK + slot("engine", "ExchangeData", u8(2), u16(64), u8(0)) +
                         reply(length="status"),
    "oversized-sizes": slot("plugin2", "SendBytes", u16(0xE005), u8(0)) +
                       slot("manager", "ExchangeData", u8(0), u16(0xFFFF), u8(0)),
    # The list forms.
    "plugin-list-cursor": slot("plugin", "ListPlugins", chunk(5), u8(4)) + list_reply(4),
    "plugin2-list-with-data": slot("plugin2", "ListPlugins", chunk(0), u8(3)) + list_reply(3, POOL_BASE + 6) +
                              slot("plugin2", "ListPluginsWithData", chunk(7), u8(2), u16(9), u8(0x10)) +
                              list_reply(2),
    "plugin-list-cursor-beyond": slot("plugin", "ListPlugins", chunk(3), u8(2)) + reply(patches=[cursor(8, 3)]) +
                                 slot("plugin", "ListPlugins", chunk(3), u8(2)) + reply(patches=[word(8, 0x11)]),
    "container-list-known-handles": slot("plugin", "SendObjectPair", u8(0), u8(0)) + OK +
                                    slot("container", "ListPlugins", chunk(9), u8(6)) +
                                    reply(patches=[cursor(8, 6), handles(16, 6, POOL_BASE + 2)]),
    "container2-list-repeated": slot("container2", "ListPlugins", chunk(1), u8(4)) +
                                reply(patches=[cursor(8, 4), handle(16, 20), handle(24, 20), handle(32, 12)]),
    "manager-list-by-selector": slot("manager", "ListPluginsBySelector", u8(9), u32(1), u8(4), chunk(11), u8(5)) +
                                reply(patches=[handle(4, POOL_BASE + 3), handles(12, 5, POOL_BASE + 1)]),
    "manager2-list-torn": slot("manager2", "ListPluginsWithEntries", u8(1), u32(2), u8(0), chunk(2), u8(3), u16(5),
                               u8(1)) + reply(length=("short", 31), fill=0x2E),
    # Notifications.
    "advise-notify": advise("plugin") + wait([entry(0, 2), entry(0, 5), entry(0x31, 1)]),
    "advise-each-kind": b"".join(advise(k, first=(i == 0)) for i, k in enumerate(ADVISABLE)) +
                        wait([entry(i, 2) for i in range(9)]) + unadvise("port", 4) +
                        wait([entry(4, 2), entry(5, 2)]),
    "register-notify-block": register(64) + wait([entry(0, 4), entry(0, 0)]) +
                             callbacks(2, u8(0), u32(0x51)) + OK +
                             callbacks(3, u8(0), u32(1), u16(30), u8(0x20), u32(2)) + OK +
                             callbacks(4, u8(0), u32(1), u16(9), u32(3), u32(4), u32(5)) + OK,
    "notify-set-aside": advise("container") + wait([entry(0, 2)], tag=0x1234) + wait([entry(0, 2)], mark=0) +
                        wait([entry(0, 2)], size=("raw", 0x18001)) + wait([entry(0, 2)], size=("delta", 8)) +
                        wait([entry(0, 2)], count=7),
    "notify-lengths": advise("port") + wait([entry(0, 2, length=0xFFFFFFF0), entry(0, 2)]) +
                      wait([entry(0, 3, length=20), entry(0, 2)], count=9) +
                      wait([entry(0, 0)], size=("delta", -12)) + wait([entry(0, 1)], pad=0x17FE0),
    "notify-short-and-failed": advise("manager") + wait([entry(0, 2)], returned=11) +
                               wait([entry(0, 2)], status=0x80004005) + advise("plugin", first=True) +
                               wait([entry(1, 2)]) + wait([entry(1, 2)], fail=True),
    "notify-after-release": advise("plugin2") + u8(RELEASE_BASE) + u8(4) + wait([entry(0, 2)]) +
                            advise("plugin2", first=False) + wait([entry(1, 2), entry(0, 2)]),
    "register-without-id": advise("parameters", register=reply(length="status")) +
                           advise("parameters", register=reply(status="fail", patches=[word(4, 5)]), first=False) +
                           wait([entry(0, 2), entry(1, 2)]) + unadvise("parameters", 1),
    "worker-stop-start": register(4) + callbacks(6, u8(1)) + callbacks(6, u8(0)) + OK + wait([entry(0, 2)]) +
                         callbacks(7, u8(1)) + callbacks(7, u8(0)),
    "unload-with-everything": advise("plugin") + register(8, first=False) + slot("engine", "Start") + OK +
                              slot("container", "GetEngine") + reply(patches=[handle(4, POOL_BASE + 2)]) +
                              u8(UNLOAD) + reply(status="fail") + advise("port") + wait([entry(0, 2)]),
    # Callbacks calling back in from the worker (first data word 0xAC00xxnn):
    # register another slot, withdraw their own, send to their registration,
    # stop the worker, start it again.
    "callbacks-call-in": register(8) + advise("plugin", first=False) +
                         wait([entry(0, 2, data=[0xAC000402, 0]), entry(1, 2, data=[0xAC000001, 0]),
                               entry(0, 2, data=[0xAC000905, 0])]) +
                         reply(patches=[word(4, 0x7900)]) + OK +
                         wait([entry(2, 2, data=[0xAC000003, 0]), entry(0, 2)]) +
                         advise("port") + wait([entry(3, 2), entry(0, 2, data=[0xAC000001, 0])]),
    "callback-restarts-worker": register(4) + wait([entry(0, 2, data=[0xAC000003, 0]), entry(0, 2, data=[0xAC000004, 0])]) +
                                OK + wait([entry(0, 2)]),
    "slot-table-growth": register(0) + b"".join(register(i % 8, first=False, context=i) for i in range(1, 34)) +
                         wait([entry(33, 2), entry(2, 1)]),
}


def main():
    out = os.path.join(HERE, "corpus")
    os.makedirs(out, exist_ok=True)
    for name in os.listdir(out):
        os.remove(os.path.join(out, name))
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    print(f"{len(SEEDS)} seeds in {out}")


if __name__ == "__main__":
    main()

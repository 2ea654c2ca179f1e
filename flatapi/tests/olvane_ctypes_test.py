#!/usr/bin/env python3
"""The shared library from Python through ctypes alone, as a program in another language uses it.

    olvane_ctypes_test.py --library build/flatapi/libolvane.so --inverters build/sim/tool/zov-inverters \
        --build build

Every test loads the library afresh and unloads it at its end. The requests over IP and over a
serial line go to simulated inverters that zov-inverters serves on loopback and on a
pseudo-terminal; those over the fieldbuses go to the stand-ins of the interface libraries.
"""
import argparse
import ctypes
import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import _ctypes


class TServRec(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("Address", ctypes.c_uint16), ("SetMask", ctypes.c_uint8), ("Fill3", ctypes.c_uint8),
                ("Data", ctypes.c_int32), ("Rest", ctypes.c_uint8 * 64)]


class TRecTel(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("ReqId", ctypes.c_int32), ("InvAdr", ctypes.c_int32), ("Service", ctypes.c_int32),
                ("Ack", ctypes.c_int32), ("IsRead", ctypes.c_uint8), ("IsRequest", ctypes.c_uint8),
                ("Filler", ctypes.c_uint8 * 2), ("ServRec", TServRec)]


class TProtPropRec(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("Prot", ctypes.c_uint8), ("Filler", ctypes.c_uint8 * 3), ("TimeOut", ctypes.c_int32),
                ("Baudrate", ctypes.c_int32), ("Comport", ctypes.c_int32), ("Option", ctypes.c_int32),
                ("IpPort", ctypes.c_int32), ("IpAddress", ctypes.c_uint8 * 100)]

    def ip_address(self):
        return bytes(self.IpAddress[1:1 + self.IpAddress[0]]).decode("latin-1")

    def set_ip_address(self, text):
        data = text.encode("latin-1")
        self.IpAddress[0] = len(data)
        for i, b in enumerate(data):
            self.IpAddress[1 + i] = b


RSP_PROC = ctypes.CFUNCTYPE(None, ctypes.POINTER(TRecTel))
I32 = ctypes.c_int32
SIGNATURES = {
    "setonrspavail": (None, [RSP_PROC]),
    "getprotstate": (I32, [I32]),
    "getprotproperties": (None, [ctypes.POINTER(TProtPropRec)]),
    "setprotproperties": (None, [ctypes.POINTER(TProtPropRec)]),
    "copydata": (None, [ctypes.c_void_p, ctypes.c_void_p, I32]),
    "sendwrreq": (I32, [I32, I32, ctypes.POINTER(TServRec)]),
    "sendrdreq": (I32, [I32, I32, ctypes.POINTER(TServRec)]),
    "waitwrreq": (I32, [I32, I32, ctypes.POINTER(TServRec), ctypes.POINTER(TRecTel)]),
    "waitrdreq": (I32, [I32, I32, ctypes.POINTER(TServRec), ctypes.POINTER(TRecTel)]),
    "setretrycnt": (None, [I32]),
    "closechannels": (None, []),
    "getactinvprot": (I32, [I32]),
    "setinvprot": (None, [I32, I32]),
    "getinvprot": (I32, [I32]),
    "zov_loop_wakeup_fd": (ctypes.c_int, []),
    "zov_loop_next_timer_ms": (ctypes.c_int, []),
    "zov_loop_process": (ctypes.c_int, []),
    "zov_loop_wait": (ctypes.c_int, [ctypes.c_int]),
}

LIBRARY = None
INVERTERS = None
BUILD = None


def load():
    lib = ctypes.CDLL(LIBRARY)
    for name, (restype, argtypes) in SIGNATURES.items():
        f = getattr(lib, name)
        f.restype = restype
        f.argtypes = argtypes
    return lib


def unload(lib):
    _ctypes.dlclose(lib._handle)


def pump_until(lib, done, timeout=5.0):
    """Pumps the library's loop the way a program with a poll loop of its own does."""
    deadline = time.monotonic() + timeout
    fd = lib.zov_loop_wakeup_fd()
    while not done():
        if time.monotonic() > deadline:
            return False
        wait = lib.zov_loop_next_timer_ms()
        wait = 20 if wait < 0 else min(wait, 20)
        select.select([fd], [], [], wait / 1000.0)
        lib.zov_loop_process()
    return True


def pump_for(lib, seconds):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        lib.zov_loop_wait(5)


def value_rec(address, data=0):
    rec = TServRec()
    rec.Address = address
    rec.SetMask = 1
    rec.Data = data
    return rec


def prop_rec(prot, fill=0):
    rec = TProtPropRec()
    ctypes.memset(ctypes.byref(rec), fill, ctypes.sizeof(rec))
    rec.Prot = prot
    return rec


class LibraryTest(unittest.TestCase):
    def setUp(self):
        self.lib = load()
        self.received = []
        # Kept referenced for as long as the library may call it.
        self.callback = RSP_PROC(lambda tel: self.received.append(TRecTel.from_buffer_copy(tel.contents)))

    def tearDown(self):
        unload(self.lib)


class Records(unittest.TestCase):
    def test_layouts(self):
        self.assertEqual(ctypes.sizeof(TServRec), 72)
        self.assertEqual(ctypes.sizeof(TRecTel), 92)
        self.assertEqual(ctypes.sizeof(TProtPropRec), 124)
        self.assertEqual(TProtPropRec.IpAddress.offset, 24)
        self.assertEqual(TRecTel.ServRec.offset, 20)


class Offline(LibraryTest):
    def test_start_values(self):
        lib = self.lib
        self.assertEqual([lib.getinvprot(i) for i in range(240)], [0] * 240)
        self.assertEqual([lib.getactinvprot(i) for i in range(240)], [0] * 240)
        self.assertEqual([lib.getprotstate(s) for s in range(1, 5)], [0] * 4)
        expected = {1: (100, 3, 0, 0), 2: (100, 5, 1, 0)}
        for prot, (timeout, baud, port, option) in expected.items():
            rec = prop_rec(prot)
            lib.getprotproperties(ctypes.byref(rec))
            self.assertEqual((rec.TimeOut, rec.Baudrate, rec.Comport, rec.Option), (timeout, baud, port, option))
        rec = prop_rec(4)
        lib.getprotproperties(ctypes.byref(rec))
        self.assertEqual((rec.TimeOut, rec.IpPort, rec.Option, rec.ip_address()), (3000, 8000, 0, "000.000.000.000"))
        rec = prop_rec(3)
        lib.getprotproperties(ctypes.byref(rec))
        self.assertEqual(rec.TimeOut, 55)

    def test_first_handle_and_its_answer(self):
        lib = self.lib
        lib.setonrspavail(self.callback)
        rec = value_rec(1)
        sent = time.monotonic()
        self.assertEqual(lib.sendrdreq(5, 0, ctypes.byref(rec)), 1)
        self.assertTrue(pump_until(lib, lambda: self.received))
        self.assertGreaterEqual(time.monotonic() - sent, 0.009)
        self.assertEqual((self.received[0].ReqId, self.received[0].Ack, self.received[0].InvAdr), (1, 16, 5))

    def test_blocking_call(self):
        lib = self.lib
        lib.setonrspavail(self.callback)
        rec, tel = value_rec(1), TRecTel()
        self.assertEqual(lib.waitrdreq(9, 0, ctypes.byref(rec), ctypes.byref(tel)), 0)
        self.assertEqual((tel.ReqId, tel.Ack), (-1, 16))
        pump_for(lib, 0.05)
        self.assertEqual(self.received, [])

    def test_65th_handle_is_one_again(self):
        lib = self.lib
        lib.setonrspavail(self.callback)
        rec = value_rec(1)
        handles = []
        while len(handles) < 65:
            for _ in range(min(10, 65 - len(handles))):
                handles.append(lib.sendrdreq(3, 0, ctypes.byref(rec)))
            self.assertTrue(pump_until(lib, lambda: len(self.received) == len(handles)))
        self.assertEqual(handles, list(range(1, 65)) + [1])

    def test_callback_replaced_and_cleared(self):
        lib = self.lib
        second = []
        other = RSP_PROC(lambda tel: second.append(tel.contents.ReqId))
        rec = value_rec(1)
        lib.setonrspavail(self.callback)
        lib.setonrspavail(other)
        lib.sendrdreq(1, 0, ctypes.byref(rec))
        self.assertTrue(pump_until(lib, lambda: second))
        lib.setonrspavail(RSP_PROC())  # a nil callback
        lib.sendrdreq(1, 0, ctypes.byref(rec))
        pump_for(lib, 0.06)
        self.assertEqual((self.received, second), ([], [1]))

    def test_properties_of_an_unknown_line(self):
        rec = prop_rec(5, 0xAB)
        rec.Prot = 5
        self.lib.getprotproperties(ctypes.byref(rec))
        raw = bytes(rec)
        self.assertEqual(raw[:4], b"\0\0\0\0")
        self.assertEqual(raw[4:], b"\xab" * 120)

    def test_ip_address_of_length_zero_keeps_the_address(self):
        rec = prop_rec(4)
        rec.TimeOut, rec.Option, rec.IpPort = 900, 1, 8100
        self.lib.setprotproperties(ctypes.byref(rec))
        got = prop_rec(4)
        self.lib.getprotproperties(ctypes.byref(got))
        self.assertEqual((got.TimeOut, got.Option, got.IpPort, got.ip_address()), (900, 1, 8100, "000.000.000.000"))

    def test_copydata_with_overlapping_ranges(self):
        buf = ctypes.create_string_buffer(b"0123456789abcdef", 16)
        base = ctypes.addressof(buf)
        self.lib.copydata(base, base + 1, 10)
        self.assertEqual(buf.raw, b"00123456789bcdef")
        self.lib.copydata(base + 1, base, 10)
        self.assertEqual(buf.raw, b"01234567899bcdef")

    def test_protocol_value_7_and_addresses_out_of_range(self):
        lib = self.lib
        lib.setonrspavail(self.callback)
        lib.setinvprot(3, 7)
        lib.setinvprot(300, 1)
        self.assertEqual((lib.getinvprot(3), lib.getactinvprot(3), lib.getinvprot(300)), (7, 0, 0))
        rec = value_rec(1)
        lib.sendrdreq(3, 0, ctypes.byref(rec))
        self.assertTrue(pump_until(lib, lambda: self.received))
        self.assertEqual(self.received[0].Ack, 16)
        lib.closechannels()
        self.assertEqual(lib.getinvprot(3), 0)

    def test_nil_records_are_refused(self):
        tel = TRecTel()
        self.assertEqual(self.lib.sendrdreq(1, 0, None), -105)
        self.assertEqual(self.lib.waitwrreq(1, 0, None, ctypes.byref(tel)), -105)
        self.lib.getprotproperties(None)
        self.lib.setprotproperties(None)


class Inverters(LibraryTest):
    """Requests to simulated inverters: DIN 66019 II on a pseudo-terminal, over TCP and over UDP."""

    @classmethod
    def setUpClass(cls):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind(("127.0.0.1", 0))
            cls.port = s.getsockname()[1]
        cls.server = subprocess.Popen([INVERTERS, "--ansi", "--ip", "--stations", "2,7", "--port", str(cls.port)],
                                      stdout=subprocess.PIPE, text=True)
        cls.pty = None
        for line in cls.server.stdout:
            m = re.search(r" on (/dev/pts/\d+)", line)
            if m:
                cls.pty = m.group(1)
            if line.startswith("serving"):
                break
        if cls.pty is None:
            cls.server.kill()
            raise RuntimeError("zov-inverters did not start")
        os.environ["ZOV_COM1"] = cls.pty

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(10)
        del os.environ["ZOV_COM1"]

    def read_and_write(self, inv):
        """Reads parameter 1, writes parameter 2 and reads it back, each both ways."""
        lib = self.lib
        lib.setonrspavail(self.callback)
        tel = TRecTel()
        self.assertEqual(lib.waitrdreq(inv, 0, ctypes.byref(value_rec(1)), ctypes.byref(tel)), 0)
        self.assertEqual((tel.Ack, tel.ServRec.Data), (0, 1500))
        written = 100 + inv
        self.assertEqual(lib.waitwrreq(inv, 0, ctypes.byref(value_rec(2, written)), ctypes.byref(tel)), 0)
        self.assertEqual(tel.Ack, 0)
        handle = lib.sendrdreq(inv, 0, ctypes.byref(value_rec(2)))
        self.assertEqual(handle, 1)
        self.assertTrue(pump_until(lib, lambda: self.received))
        answer = self.received[0]
        self.assertEqual((answer.ReqId, answer.Ack, answer.InvAdr, answer.ServRec.Data), (handle, 0, inv, written))

    def test_serial_line(self):
        lib = self.lib
        lib.setinvprot(2, 1)
        self.assertEqual(lib.getprotstate(1), 1)
        self.assertEqual(lib.getprotstate(257), 1)
        self.assertEqual(lib.getactinvprot(2), 1)
        self.read_and_write(2)
        lib.setinvprot(7, 1)
        lib.closechannels()
        self.assertEqual(lib.getprotstate(1), 0)

    def ip_line(self, inv, option, address):
        """Sets the IP line to the simulated inverters, assigns inv to it and reads and writes."""
        rec = prop_rec(4)
        rec.TimeOut, rec.Option, rec.IpPort = 2000, option, self.port
        rec.set_ip_address(address)
        self.lib.setprotproperties(ctypes.byref(rec))
        self.lib.setinvprot(inv, 4)
        self.assertEqual(self.lib.getprotstate(4), 1)
        self.read_and_write(inv)

    def test_tcp(self):
        self.ip_line(2, 0, "127.0.0.1")

    def test_udp(self):
        self.ip_line(7, 1, "127.0.0.255")


class Fieldbuses(unittest.TestCase):
    """InterBus, CAN and Profibus through the stand-ins of their interface libraries, whose simulated
    inverters come from the environment when the stand-in is loaded."""

    CASES = [  # protocol, variable, its value, stand-in folder, inverter address
        (3, "ZOV_SIM_IBS", "loop,pcp", "sim/ibs/ibddi/board", 3),
        (5, "ZOV_SIM_CAN", "3", "sim/can/nican/board", 3),
        (6, "ZOV_SIM_PBS", "4", "sim/pbs/papi/board", 4),
    ]

    def test_read_and_write_a_parameter(self):
        for prot, variable, value, folder, inv in self.CASES:
            with self.subTest(prot=prot):
                os.environ[variable] = value
                os.environ["ZOV_LIB_DIR"] = os.path.join(BUILD, folder)
                lib = load()
                try:
                    lib.setinvprot(inv, prot)
                    self.assertEqual((lib.getinvprot(inv), lib.getactinvprot(inv)), (prot, prot))
                    tel = TRecTel()
                    self.assertEqual(lib.waitrdreq(inv, 0, ctypes.byref(value_rec(1)), ctypes.byref(tel)), 0)
                    self.assertEqual((tel.Ack, tel.ServRec.Data), (0, 1500))
                    self.assertEqual(lib.waitwrreq(inv, 0, ctypes.byref(value_rec(2, 77)), ctypes.byref(tel)), 0)
                    self.assertEqual(tel.Ack, 0)
                    self.assertEqual(lib.waitrdreq(inv, 0, ctypes.byref(value_rec(2)), ctypes.byref(tel)), 0)
                    self.assertEqual((tel.Ack, tel.ServRec.Data), (0, 77))
                    lib.closechannels()
                    self.assertEqual(lib.getactinvprot(inv), 0)
                finally:
                    unload(lib)
                    del os.environ[variable]
                    del os.environ["ZOV_LIB_DIR"]



# Loads the library, opens one fieldbus line, writes a line through C's stdio (so it is flushed only
# by exit) and ends with exit(0), leaving the line open for the library's teardown.
EXIT_CHILD = """
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
prot, inv = int(sys.argv[2]), int(sys.argv[3])
lib.setinvprot(inv, prot)
libc = ctypes.CDLL(None)
libc.printf(b"protocol %d of inverter %d in use: %d\\n", prot, inv, lib.getactinvprot(inv))
sys.exit(0)
"""


class ExitWithLinesOpen(unittest.TestCase):
    """A program that ends normally while its fieldbus lines are open loses nothing at exit."""

    def test_exit_without_closing(self):
        for prot, variable, value, folder, inv in Fieldbuses.CASES:
            with self.subTest(prot=prot):
                env = dict(os.environ, ZOV_LIB_DIR=os.path.join(BUILD, folder))
                env[variable] = value
                with tempfile.TemporaryFile() as out:
                    child = subprocess.run([sys.executable, "-c", EXIT_CHILD, LIBRARY, str(prot), str(inv)],
                                           env=env, stdout=out, timeout=60)
                    out.seek(0)
                    self.assertEqual((child.returncode, out.read().decode()),
                                     (0, "protocol %d of inverter %d in use: %d\n" % (prot, inv, prot)))

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--inverters", required=True)
    parser.add_argument("--build", required=True, help="the build folder, where the stand-ins are")
    args, rest = parser.parse_known_args()
    LIBRARY = os.path.abspath(args.library)
    INVERTERS = os.path.abspath(args.inverters)
    BUILD = os.path.abspath(args.build)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)

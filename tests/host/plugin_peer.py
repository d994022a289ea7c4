#!/usr/bin/env python3
"""Loads K4Pentrax with ctypes in a process that defines no host calls: every export answers,
and initialising, a tools call and shutting down neither fail nor touch the missing host.

usage: plugin_peer.py <module>
"""
import ctypes
import sys


class Value(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int32), ('integer', ctypes.c_int32), ('text', ctypes.c_char_p)]


ToolsCall = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(Value), ctypes.c_int32,
                             ctypes.POINTER(Value))


class Tools(ctypes.Structure):
    _fields_ = [('id', ctypes.c_uint32 * 2), ('internalName', ctypes.c_char_p), ('flags', ctypes.c_int32),
                ('call', ToolsCall)]


class Descriptor(ctypes.Structure):
    _fields_ = [('isPublic', ctypes.c_int32), ('className', ctypes.c_char_p), ('nonLocalized', ctypes.c_char_p),
                ('internalName', ctypes.c_char_p), ('superClassId', ctypes.c_uint32),
                ('classId', ctypes.c_uint32 * 2), ('category', ctypes.c_char_p), ('interfaces', ctypes.c_void_p),
                ('tools', ctypes.POINTER(Tools))]


def main(path):
    lib = ctypes.CDLL(path)
    lib.LibVersion.restype = ctypes.c_uint32
    lib.LibDescription.restype = ctypes.c_char_p
    lib.LibClassDesc.restype = ctypes.POINTER(Descriptor)
    lib.LibClassDesc.argtypes = [ctypes.c_int32]
    faults = []

    def expect(what, got, want):
        if got != want:
            faults.append('%s: %r, expected %r' % (what, got, want))

    expect('LibVersion', lib.LibVersion(), 0x65904000)
    expect('LibNumberClasses', lib.LibNumberClasses(), 1)
    expect('LibDescription', lib.LibDescription(), b'Halcyte renderer')
    expect('LibClassDesc(1)', bool(lib.LibClassDesc(1)), False)
    expect('LibInitialize', lib.LibInitialize(), 1)
    descriptor = lib.LibClassDesc(0).contents
    expect('script name', descriptor.internalName, b'K4_Pentrax')
    tools = descriptor.tools.contents
    expect('tools name', tools.internalName, b'K4PentraxRenderer')
    args = (Value * 2)(Value(8, 0, b'Some Material'), Value(8, 0, b'Halcyte'))
    result = Value(0, -99, None)
    expect('isCompatible status', tools.call(0, args, 2, ctypes.byref(result)), 0)
    expect('isCompatible without a host', result.integer, -1)
    expect('registerBrowserEntries status', tools.call(2, None, 0, ctypes.byref(result)), 0)
    expect('registerBrowserEntries without a host', result.integer, 0)
    expect('LibShutdown', lib.LibShutdown(), 1)
    for fault in faults:
        print(fault)
    print('PASS' if not faults else 'FAIL')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))

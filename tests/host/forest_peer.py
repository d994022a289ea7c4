#!/usr/bin/env python3
"""HalcyteForestApi seen from Python with no host around it: the constants, six-digit rounding
against Python's own '%.6g', the item order against Python's sorted(), and the host calls
answering "not found".

usage: forest_peer.py <path of HalcyteForestApi.so>
"""
import ctypes
import math
import random
import struct
import sys
import unittest

MODULE_PATH = sys.argv.pop(1)
lib = ctypes.CDLL(MODULE_PATH)
lib.hfp_g6.argtypes = [ctypes.POINTER(ctypes.c_double), ctypes.c_int64]
lib.hfp_g6.restype = None
lib.hfp_sort_items.argtypes = [ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_double), ctypes.c_int64,
                               ctypes.POINTER(ctypes.c_int64)]


def g6(values):
    array = (ctypes.c_double * len(values))(*values)
    lib.hfp_g6(array, len(values))
    return list(array)


def bits(x):
    return struct.pack('<d', x)


def order_key(value):
    """The double's bit pattern as a signed integer, all bits but the sign flipped when it is set."""
    (signed,) = struct.unpack('<q', struct.pack('<d', value))
    return signed ^ 0x7FFFFFFFFFFFFFFF if signed < 0 else signed


def python_order(keys, matrices):
    def key(i):
        m = matrices[12 * i:12 * i + 12]
        return (keys[i], [order_key(m[v]) for v in (9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7, 8)], i)
    return sorted(range(len(keys)), key=key)


def sort_items(keys, matrices, count=None, fill=-1):
    n = len(keys)
    order = (ctypes.c_int64 * max(1, n))(*([fill] * max(1, n)))
    result = lib.hfp_sort_items((ctypes.c_int32 * max(1, n))(*keys), (ctypes.c_double * max(12, 12 * n))(*matrices),
                                n if count is None else count, order)
    return result, list(order)[:n] if count is None else list(order)


class Constants(unittest.TestCase):
    def test_constants(self):
        self.assertEqual([lib.hfp_abi(), lib.hfp_header_api(), lib.hfp_item_size(), lib.hfp_max_release()],
                         [2, 807, 256, 28000])

    def test_without_a_host_every_lookup_is_not_found(self):
        version = (ctypes.c_int32 * 4)(9, 9, 9, 9)
        api, info, count = ctypes.c_int32(9), ctypes.c_int32(9), ctypes.c_int32(9)
        self.assertEqual(lib.hfp_forest_setup(1, version, ctypes.byref(api), ctypes.byref(info), None, 0), -1)
        self.assertEqual((list(version), api.value, info.value), ([0, 0, 0, 0], 0, 0))
        self.assertEqual(lib.hfp_forest_prepare(1, ctypes.byref(count)), -10)
        self.assertEqual(count.value, 0)
        self.assertEqual(lib.hfp_forest_raw_probe((ctypes.c_int32 * 7)()), -1)
        self.assertEqual(lib.hfp_rc_probe(1, (ctypes.c_int32 * 8)()), -1)
        self.assertEqual(lib.hfp_forest_peek(None, 16, None), 0)

    def test_last_error_starts_empty_and_follows_a_fetch(self):
        error = (ctypes.c_int32 * 4)()
        self.assertEqual(lib.hfp_last_error(error), 0)
        self.assertEqual(list(error), [0, -1, 0, 0])
        self.assertEqual(lib.hfp_forest_fetch(0, 1, None, 0, None, 0, None, None, 0, None, *([None] * 8)), -13)
        lib.hfp_last_error(error)
        self.assertEqual(list(error), [1, -1, 0, 0])


class SixDigits(unittest.TestCase):
    def test_equals_python_percent_g_across_the_exponent_range(self):
        rng = random.Random(106)
        values = []
        for _ in range(100000):
            if rng.random() < 0.5:
                x = math.ldexp(rng.random() + 0.5, rng.randint(-1074, 1023))
            else:  # values of a few digits, where ties and near-ties lie
                x = rng.randint(1, 99999999) / 10 ** rng.randint(0, 12)
            values.append(-x if rng.random() < 0.5 else x)
        rounded = g6(values)
        for x, got in zip(values, rounded):
            want = float('%.6g' % x)
            if bits(got) != bits(want):
                self.fail('%r rounds to %r, not %r' % (x, got, want))

    def test_specials_and_known_values(self):
        specials = [0.0, -0.0, math.inf, -math.inf, 1234567.0, 0.1]
        got = g6(specials)
        self.assertEqual([bits(v) for v in got],
                         [bits(v) for v in (0.0, -0.0, math.inf, -math.inf, 1234570.0, 0.1)])
        self.assertTrue(math.isnan(g6([math.nan])[0]))

    def test_count_zero_or_below_leaves_values(self):
        array = (ctypes.c_double * 1)(1.23456789)
        for count in (0, -1):
            lib.hfp_g6(array, count)
            self.assertEqual(array[0], 1.23456789)


class ItemOrder(unittest.TestCase):
    def test_equals_sorted_under_the_key(self):
        rng = random.Random(107)
        pool = [0.0, -0.0, 1.0, -1.0, 2.5, -2.5, 1e300, -1e-300, math.inf, -math.inf]
        for n in (1, 2, 7, 500):
            keys = [rng.choice([-2, 0, 5, 2 ** 31 - 1, -2 ** 31]) for _ in range(n)]
            matrices = [rng.choice(pool) for _ in range(12 * n)]
            result, order = sort_items(keys, matrices)
            self.assertEqual(result, 0)
            self.assertEqual(order, python_order(keys, matrices), n)

    def test_negative_zero_first_and_equal_items_by_index(self):
        identity = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0]
        matrices = identity + [0.0, 0.0, 0.0] + identity + [-0.0, 0.0, 0.0] + identity + [0.0, 0.0, 0.0]
        self.assertEqual(sort_items([3, 3, 3], matrices), (0, [1, 0, 2]))

    def test_count_zero_or_below_writes_nothing(self):
        for count in (0, -1, -(2 ** 40)):
            result, order = sort_items([1], [0.0] * 12, count=count, fill=-77)
            self.assertEqual((result, order), (0, [-77]), count)


if __name__ == '__main__':
    unittest.main(verbosity=1)

#!/usr/bin/env python3
"""k4_host_affine seen from Python as a host script sees it: loaded with ctypes.CDLL by path.

Outputs are compared bit for bit against the same products summed in the same order with Python
floats, and against numpy's products of the padded 4x4 forms; one table covers the result codes
and what each leaves written.

usage: affine_peer.py <path of k4_host_affine.so>
"""
import ctypes
import math
import random
import struct
import sys
import unittest

import numpy as np

MODULE_PATH = sys.argv.pop(1)
SENTINEL = 0xDEADBEEF
FILL = -4321.5  # what every output holds before a call


class Group(ctypes.Structure):
    _fields_ = [('outer', ctypes.c_double * 12), ('inner', ctypes.c_double * 12),
                ('first', ctypes.c_uint32), ('count', ctypes.c_uint32)]


Matrix = ctypes.c_double * 12
IDENTITY = [1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0]
ABOVE_BOUND = math.nextafter(1e8, math.inf)

lib = ctypes.CDLL(MODULE_PATH)
lib.k4_affine_abi.restype = ctypes.c_int32
lib.k4_affine_eval.restype = ctypes.c_int32
lib.k4_affine_eval.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32,
                               ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint32,
                               ctypes.c_void_p, ctypes.c_void_p]


def multiply(x, y):
    """x * y in the library's order: k = 0, 1, 2 from 0.0, x's translation added last."""
    out = []
    for r in range(3):
        for c in range(4):
            s = 0.0
            for k in range(3):
                s += x[4 * r + k] * y[4 * k + c]
            if c == 3:
                s += x[4 * r + 3]
            out.append(s)
    return out


def chain(left, outer, inner, right):
    return multiply(multiply(left, multiply(outer, inner)), right)


def padded(m):
    return np.vstack([np.array(m, dtype=np.float64).reshape(3, 4), [0.0, 0.0, 0.0, 1.0]])


def scaled(m, s):
    return [v * s for v in m]


def with_element(m, index, value):
    m = list(m)
    m[index] = value
    return m


def diagonal(a, b, c):
    return [a, 0.0, 0.0, 0.0, 0.0, b, 0.0, 0.0, 0.0, 0.0, c, 0.0]


def bits(values):
    return struct.pack('<%dd' % len(values), *values)


class Call:
    """One k4_affine_eval call: arrays built from Python lists, any pointer replaceable by None."""

    def __init__(self, left, right, groups, order, inputs, outputs=None):
        self.left = Matrix(*left)
        self.right = Matrix(*right)
        self.groups = (Group * max(1, len(groups)))()
        for i, (outer, inner, first, count) in enumerate(groups):
            self.groups[i] = Group(Matrix(*outer), Matrix(*inner), first, count)
        self.order = (ctypes.c_uint32 * max(1, len(order)))(*order)
        self.inputs = (ctypes.c_double * (12 * len(inputs)))(*[v for m in inputs for v in m])
        self.outputs = (ctypes.c_double * (12 * len(inputs)))(*([FILL] * (12 * len(inputs))))
        self.failed = ctypes.c_uint32(SENTINEL)
        self.counts = {'group_count': len(groups), 'order_count': len(order), 'matrix_count': len(inputs)}
        self.null = set()

    def run(self, in_place=False):
        def ptr(name, value):
            return None if name in self.null else ctypes.addressof(value)
        outputs = self.inputs if in_place else self.outputs
        return lib.k4_affine_eval(ptr('left', self.left), ptr('right', self.right), ptr('groups', self.groups),
                                  self.counts['group_count'], ptr('order', self.order), self.counts['order_count'],
                                  ptr('inputs', self.inputs), self.counts['matrix_count'],
                                  ptr('outputs', outputs), ptr('failed_group', self.failed))

    def output(self, j):
        return list(self.outputs[12 * j:12 * j + 12])


def random_matrix(rng, scale, translation):
    while True:
        linear = [rng.uniform(-1.0, 1.0) * scale for _ in range(9)]
        if np.linalg.cond(np.array(linear).reshape(3, 3)) < 1e3:
            break
    return [linear[0], linear[1], linear[2], rng.uniform(-translation, translation),
            linear[3], linear[4], linear[5], rng.uniform(-translation, translation),
            linear[6], linear[7], linear[8], rng.uniform(-translation, translation)]


def random_call(rng, group_count=24, matrix_count=600):
    """Groups of mixed scales over disjoint ranges, listed in a shuffled order, translations up to 1e6."""
    left = random_matrix(rng, 10 ** rng.uniform(-0.3, 0.3), 1e3)
    right = random_matrix(rng, 10 ** rng.uniform(-0.3, 0.3), 1e3)
    cuts = sorted(rng.sample(range(1, matrix_count), group_count - 1))
    bounds = list(zip([0] + cuts, cuts + [matrix_count]))
    groups = [(random_matrix(rng, 10 ** rng.uniform(-1, 0.5), 1e5), random_matrix(rng, 10 ** rng.uniform(-3, 0.5), 1e6),
               first, end - first) for first, end in bounds]
    inputs = [random_matrix(rng, 10 ** rng.uniform(-2, 0.5), 1e6) for _ in range(matrix_count)]
    order = list(range(group_count))
    rng.shuffle(order)
    return Call(left, right, groups, order, inputs), (left, right, groups, order, inputs)


class Products(unittest.TestCase):
    def test_abi_is_one(self):
        self.assertEqual(lib.k4_affine_abi(), 1)
        self.assertEqual(ctypes.sizeof(Group), 200)

    def test_outputs_equal_python_products_bit_for_bit_and_numpy_closely(self):
        rng = random.Random(115)
        for _ in range(6):
            call, (left, right, groups, order, inputs) = random_call(rng)
            self.assertEqual(call.run(), 0)
            self.assertEqual(call.failed.value, order[-1])
            for outer, inner, first, count in groups:
                t = chain(left, outer, inner, right)
                forms = np.array([padded(m) for m in inputs[first:first + count]])
                chained = np.einsum('ij,jk,kl,lm,gmn->gin', padded(left), padded(outer), padded(inner),
                                    padded(right), forms)
                magnitude = np.einsum('ij,jk,kl,lm,gmn->gin', *[np.abs(padded(m)) for m in (left, outer, inner, right)],
                                      np.abs(forms))
                for k in range(count):
                    got = call.output(first + k)
                    self.assertEqual(bits(got), bits(multiply(t, inputs[first + k])))
                    error = np.abs(np.array(got).reshape(3, 4) - chained[k, :3, :])
                    self.assertTrue(np.all(error <= 1e-12 * magnitude[k, :3, :]))

    def test_in_place_call_gives_the_bytes_of_a_separate_output(self):
        rng = random.Random(116)
        call, _ = random_call(rng)
        self.assertEqual(call.run(), 0)
        separate = bits(list(call.outputs))
        self.assertEqual(call.run(in_place=True), 0)
        self.assertEqual(bits(list(call.inputs)), separate)


def base_call(**changes):
    """Three identity groups over eight matrices ([0, 3), [3, 5), [5, 8)), inputs j = translation j."""
    parts = {'left': IDENTITY, 'right': IDENTITY,
            'groups': [[IDENTITY, IDENTITY, 0, 3], [IDENTITY, IDENTITY, 3, 2], [IDENTITY, IDENTITY, 5, 3]],
            'order': [0, 1, 2],
            'inputs': [with_element(IDENTITY, 3, float(j)) for j in range(8)]}
    for key, change in changes.items():
        if key in parts:
            parts[key] = change(parts[key])
    return Call(parts['left'], parts['right'], parts['groups'], parts['order'], parts['inputs'])


def group_field(g, field, value):
    def change(groups):
        groups = [list(x) for x in groups]
        groups[g][field] = value
        return groups
    return change


def input_element(j, index, value):
    return lambda inputs: [with_element(m, index, value) if i == j else m for i, m in enumerate(inputs)]


# The linear part of an orthogonal matrix (I - 2vv^T, v = (1, 1, 1)/sqrt(3)) whose largest element is 2/3.
REFLECTION = [1 / 3, -2 / 3, -2 / 3, 0.0, -2 / 3, 1 / 3, -2 / 3, 0.0, -2 / 3, -2 / 3, 1 / 3, 0.0]
UNTOUCHED = SENTINEL
ALL = range(8)

# name, changes to the base call, counts or pointers changed after building, code, failed_group,
# matrices written (the rest keep FILL).
CASES = [
    ('nothing to evaluate', {'order': lambda o: []}, {}, 0, UNTOUCHED, ()),
    *[('null ' + p, {}, {'null': p}, 1, UNTOUCHED, ())
      for p in ('left', 'right', 'groups', 'order', 'inputs', 'outputs', 'failed_group')],
    ('group_count 0', {}, {'group_count': 0}, 1, UNTOUCHED, ()),
    ('group_count 4097', {}, {'group_count': 4097}, 1, UNTOUCHED, ()),
    ('matrix_count 0', {}, {'matrix_count': 0}, 1, UNTOUCHED, ()),
    ('matrix_count 4097', {}, {'matrix_count': 4097}, 1, UNTOUCHED, ()),
    ('order_count above group_count', {'order': lambda o: [0, 1, 2, 0]}, {'group_count': 3}, 1, UNTOUCHED, ()),
    ('left NaN', {'left': lambda m: with_element(m, 5, math.nan)}, {}, 1, UNTOUCHED, ()),
    ('right above 1e8', {'right': lambda m: with_element(m, 3, ABOVE_BOUND)}, {}, 1, UNTOUCHED, ()),
    ('left of exactly 1e8', {'left': lambda m: with_element(m, 7, 1e8)}, {}, 0, 2, ALL),
    ('input of exactly 1e8', {'inputs': input_element(4, 11, -1e8)}, {}, 0, 2, ALL),
    ('group listed twice', {'order': lambda o: [0, 1, 0]}, {}, 1, 0, range(0, 5)),
    ('group index out of range', {'order': lambda o: [1, 3]}, {}, 1, 3, range(3, 5)),
    ('empty group', {'groups': group_field(1, 3, 0)}, {}, 1, 1, range(0, 3)),
    ('first at matrix_count', {'groups': group_field(2, 2, 8)}, {}, 1, 2, range(0, 5)),
    ('range ending at matrix_count', {'groups': group_field(2, 3, 3)}, {}, 0, 2, ALL),
    ('range one past matrix_count', {'groups': group_field(2, 3, 4)}, {}, 1, 2, range(0, 5)),
    ('outer infinite', {'groups': group_field(1, 0, with_element(IDENTITY, 0, math.inf))}, {}, 2, 1, range(0, 3)),
    ('inner NaN', {'groups': group_field(1, 1, with_element(IDENTITY, 11, math.nan))}, {}, 2, 1, range(0, 3)),
    ('input above 1e8', {'inputs': input_element(4, 0, ABOVE_BOUND)}, {}, 2, 1, range(0, 4)),
    ('singular inner', {'groups': group_field(1, 1, diagonal(0.0, 0.0, 0.0))}, {}, 0, 2, ALL),
    ('tiny well-conditioned outer', {'groups': group_field(1, 0, scaled(REFLECTION, 1.5e-6))}, {}, 0, 2, ALL),
    ('outer largest just above 1e-8', {'groups': group_field(1, 0, scaled(REFLECTION, 1.515e-8))}, {}, 0, 2, ALL),
    # Its inverse (largest element 4.5e7) would be valid: the scale alone refuses it.
    ('outer largest just below 1e-8', {'groups': group_field(1, 0, scaled(REFLECTION, 1.485e-8))}, {}, 3, 1,
     range(0, 3)),
    ('outer diag(1, 1, 1e-9)', {'groups': group_field(1, 0, diagonal(1.0, 1.0, 1e-9))}, {}, 3, 1, range(0, 3)),
    ('output above 1e8', {'groups': group_field(1, 0, diagonal(10.0, 10.0, 10.0)),
                          'inputs': input_element(4, 3, 1e8)}, {}, 4, 1, range(0, 5)),
]


class ResultCodes(unittest.TestCase):
    def test_codes_failed_group_and_written_outputs(self):
        for name, changes, after, code, failed, written in CASES:
            with self.subTest(name):
                call = base_call(**changes)
                call.null = {after['null']} if 'null' in after else set()
                call.counts.update({k: v for k, v in after.items() if k != 'null'})
                expected = {j: multiply(chain(list(call.left), list(call.groups[g].outer), list(call.groups[g].inner),
                                              list(call.right)), list(call.inputs[12 * j:12 * j + 12]))
                            for g in range(min(3, len(call.groups))) for j in range(call.groups[g].first,
                            min(8, call.groups[g].first + call.groups[g].count))}
                self.assertEqual(call.run(), code)
                self.assertEqual(call.failed.value, failed)
                for j in range(8):
                    want = expected[j] if j in written else [FILL] * 12
                    self.assertEqual(bits(call.output(j)), bits(want), 'matrix %d' % j)

    def test_overflowing_output_is_written_and_later_groups_untouched(self):
        call = base_call(groups=group_field(1, 0, diagonal(10.0, 10.0, 10.0)), inputs=input_element(3, 3, 1e8))
        self.assertEqual(call.run(), 4)
        self.assertEqual(call.output(3)[3], 1e9)
        self.assertEqual(bits(call.output(4)), bits([FILL] * 12))

    def test_the_later_of_two_overlapping_groups_wins(self):
        for order, winner in (([0, 1], 10.0), ([1, 0], 2.0)):
            with self.subTest(order=order):
                call = Call(IDENTITY, IDENTITY, [(diagonal(2.0, 2.0, 2.0), IDENTITY, 0, 4),
                                                 (diagonal(10.0, 10.0, 10.0), IDENTITY, 2, 4)],
                            order, [IDENTITY] * 6)
                self.assertEqual(call.run(), 0)
                self.assertEqual(call.failed.value, order[-1])
                self.assertEqual([call.output(j)[0] for j in (2, 3)], [winner, winner])


if __name__ == '__main__':
    unittest.main(verbosity=1)

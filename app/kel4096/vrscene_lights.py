"""Lights of an export as 96-byte light records, and the dome as an environment colour.

Light units. A light's `units` choose what `intensity` means; the record holds radiance
(area lights, W m^-2 sr^-1) or intensity (point lights, W sr^-1), with 683 lm per W:
    0 default        the number as radiance / intensity
    1 lumens         total flux: radiance = flux / 683 / (pi * area), intensity = flux / 683 / (4 pi)
    2 lm / m^2 / sr  radiance = value / 683 (point lights: intensity = value / 683)
    3 watts          radiance = power / (pi * area), intensity = power / (4 pi)
    4 W / m^2 / sr   the number as radiance / intensity
Rectangle lights emit along their local -z, u_size and v_size being half their sides;
spots shine along their local -z with coneAngle the whole cone; the sun travels along its
local -z with an irradiance of SUN_IRRADIANCE x intensity_multiplier on a facing plane.
"""

import math
import struct

import numpy as np

from vrscene_materials import GREY
from vrscene_units import compose, direction, point, unit
from vrscene_values import colour, number, ref_name, transform_rows

SUN_IRRADIANCE = 3.0
SUN_ANGULAR_RADIUS = 0.00465  # radians, the sun seen from the earth
LUMENS_PER_WATT = 683.0
CASTS_SHADOWS, TWO_SIDED, CAMERA_INVISIBLE, SEEN_BY_RAYS = 0x1, 0x2, 0x4, 0x10
KINDS = ("LightRectangle", "LightSphere", "LightOmni", "LightSpot", "SunLight", "LightDome")


def record(position, kind, rgb, radiance, axis_u, radius, axis_v, area, normal, flags, directional=0.0, padding=0.0):
    words = list(position) + [0.0] + list(rgb) + [radiance] + list(axis_u) + [radius] + list(axis_v) + [area] + \
        list(normal) + [0.0, directional, 1.0, 1.0, padding]
    data = bytearray(struct.pack("<24f", *[float(w) for w in words]))
    struct.pack_into("<I", data, 12, kind)
    struct.pack_into("<I", data, 76, flags)
    return bytes(data)


def _area_radiance(value, units, area):
    if units == 1:
        return value / LUMENS_PER_WATT / (math.pi * area)
    if units == 2:
        return value / LUMENS_PER_WATT
    if units == 3:
        return value / (math.pi * area)
    return value


def _point_intensity(value, units):
    if units == 1:
        return value / LUMENS_PER_WATT / (4 * math.pi)
    if units == 2:
        return value / LUMENS_PER_WATT
    if units == 3:
        return value / (4 * math.pi)
    return value


def _perpendicular(n):
    a = np.array([1.0, 0.0, 0.0]) if abs(n[0]) < 0.9 else np.array([0.0, 1.0, 0.0])
    return unit(np.cross(n, a))


class Lights:
    def __init__(self, world, scale):
        self.world = world
        self.scale = scale
        self.records = []
        self.names = []
        self.environment = None  # linear RGB of the dome
        self.issues = []

    def add(self, plugin, materials):
        p = plugin.params
        rows = transform_rows(p.get("transform"))
        local = rows if rows is not None else np.hstack([np.eye(3), np.zeros((3, 1))])
        m = compose(self.world, local)
        if not number(p.get("enabled"), 1):
            return
        rgb = colour(p.get("color"), (1.0, 1.0, 1.0) if "color" not in p else None)
        if rgb is None:
            rgb = GREY
            self.issue(plugin.name, "a textured light colour is shown as grey")
        value = number(p.get("intensity"), 1.0)
        units = int(number(p.get("units"), 0))
        flags = CASTS_SHADOWS | SEEN_BY_RAYS
        if number(p.get("invisible"), 0):
            flags |= CAMERA_INVISIBLE
        origin = point(m, (0, 0, 0))
        if plugin.type == "LightRectangle":
            u = direction(m, (number(p.get("u_size"), 1.0), 0, 0))
            v = direction(m, (0, number(p.get("v_size"), 1.0), 0))
            area = 4 * float(np.linalg.norm(np.cross(u, v)))
            if area <= 0:
                return self.issue(plugin.name, "the rectangle light has no area")
            if number(p.get("doubleSided"), 0):
                flags |= TWO_SIDED
            normal = unit(direction(m, (0, 0, -1)))
            self._keep(plugin, record(origin, 1, rgb, _area_radiance(value, units, area), u, 0.0, v, area, normal,
                                      flags))
        elif plugin.type == "LightSphere":
            r = number(p.get("radius"), 1.0) * _axis_scale(m)
            area = 4 * math.pi * r * r
            if r <= 0:
                return self.issue(plugin.name, "the sphere light has no radius")
            self._keep(plugin, record(origin, 0, rgb, _area_radiance(value, units, area), (1, 0, 0), r, (0, 1, 0),
                                      area, (0, 0, 1), flags))
        elif plugin.type in ("LightOmni", "LightSpot"):
            flags &= ~(SEEN_BY_RAYS | CAMERA_INVISIBLE)
            n = unit(direction(m, (0, 0, -1)))
            axis_v, padding = (-2.0, -2.0, 0.0), 0.0
            if plugin.type == "LightSpot":
                half = number(p.get("coneAngle"), math.pi / 4) / 2
                pen = number(p.get("penumbraAngle"), 0.0)
                outer, inner = min(half + max(pen, 0.0), math.pi), max(half + min(pen, 0.0), 0.0)
                axis_v = (math.cos(outer), math.cos(inner), 1.0 if number(p.get("falloffType"), 0) else 0.0)
                padding = min(max(number(p.get("dropOff"), 0.0), 0.0), 128.0)
            self._keep(plugin, record(origin, 3, rgb, _point_intensity(value, units), _perpendicular(n), 0.0, axis_v,
                                      0.0, n, flags, padding=padding))
        elif plugin.type == "SunLight":
            filt = colour(p.get("filter_color")) or (1.0, 1.0, 1.0)
            travel = unit(direction(m, (0, 0, -1)))
            radius = min(SUN_ANGULAR_RADIUS * number(p.get("size_multiplier"), 1.0), 0.5)
            irradiance = SUN_IRRADIANCE * number(p.get("intensity_multiplier"), 1.0)
            self._keep(plugin, record((0, 0, 0), 4, filt, irradiance, (1, 0, 0), radius, (0, 0, 0), 0.0, travel,
                                      CASTS_SHADOWS))
        elif plugin.type == "LightDome":
            tex = ref_name(p.get("dome_tex"))
            base = rgb
            if tex and number(p.get("use_dome_tex"), 1):
                base = materials.texture_colour(plugin.name, tex)
            self.environment = tuple(c * value for c in base)

    def _keep(self, plugin, data):
        self.records.append(data)
        self.names.append(plugin.name)

    def issue(self, name, reason):
        self.issues.append({"material": name, "severity": "scene", "stage": "lights", "reason": reason,
                            "fallback": "constant"})


def _axis_scale(m):
    return float(np.cbrt(abs(np.linalg.det(m[:, :3])))) or 1.0

"""Lights of an export as 96-byte light records, and the dome as an environment colour.

Light units. A light's `units` choose what `intensity` means; the record holds radiance
(area lights, W m^-2 sr^-1) or intensity (point lights, W sr^-1), with 683 lm per W:
    0 default        the number as radiance / intensity
    1 lumens         total flux: radiance = flux / 683 / (pi * area), intensity = flux / 683 / (4 pi)
    2 lm / m^2 / sr  radiance = value / 683 (point lights: intensity = value / 683)
    3 watts          radiance = power / (pi * area), intensity = power / (4 pi)
    4 W / m^2 / sr   the number as radiance / intensity
Rectangle lights emit along their local -z, u_size and v_size being half their sides; a
rectangle's bitmap texture (rect_tex, use_rect_tex) is its light texture in the data table
(vrscene_light_data) and stands in for its colour. Spots shine along their local -z with
coneAngle the whole cone. An IES light is a point light along its local -z with its profile
in the data table: its power in lumens when given, else the file's candela values.
A mesh light (LightMesh) is its geometry with an emitting material row of its own; the scene
translation places it (mesh_light_look gives the row).

The dome: a bitmap (dome_tex, a TexBitmap) is the environment image, prepared as the
environment preparation helper prepares one and multiplied by the dome's intensity; a
colour is a uniform environment. The sun travels along its local -z with an irradiance of
SUN_IRRADIANCE x intensity_multiplier on a facing plane; a sun that a TexSky names (its
`sun`) is the studio's physical sun and sky instead: the project's lighting words for the
sun's azimuth, elevation, intensity and size and the sky's turbidity and ground albedo.
"""

import math
import os
import struct

import numpy as np

from vrscene_light_data import LightDataError, LightTable, ies_profile, texture_words
from vrscene_look import BSDF_EMISSIVE, Look
from vrscene_materials import GREY
from vrscene_units import compose, direction, point, unit
from vrscene_values import colour, number, ref_name, transform_rows, within

SUN_IRRADIANCE = 3.0
SUN_ANGULAR_RADIUS = 0.00465  # radians, the sun seen from the earth
LUMENS_PER_WATT = 683.0
CASTS_SHADOWS, TWO_SIDED, CAMERA_INVISIBLE, SEEN_BY_RAYS = 0x1, 0x2, 0x4, 0x10
KINDS = ("LightRectangle", "LightSphere", "LightOmni", "LightSpot", "LightIES", "SunLight", "LightDome")
LIGHT_TEXTURE, IES_PROFILE = 0x400000, 0x20
SUN_DEGREES = 0.266  # the studio's sun size (degrees) at a size multiplier of 1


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
    def __init__(self, world, scale, plugins=()):
        self.world = world
        self.scale = scale
        self.records = []
        self.names = []
        self.table = LightTable()   # IES profiles and light textures
        self.environment = None     # linear RGB of the dome
        self.dome = None            # (image path, colour space, multiplier) of the dome's bitmap
        self.lighting = {}          # project lighting words of the studio's sun and sky
        self.issues = []
        self._sky_suns = {}         # sun name -> the TexSky that names it
        for plugin in plugins:
            if plugin.type == "TexSky":
                self._sky_suns.setdefault(ref_name(plugin.params.get("sun")) or "", plugin)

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
            offset = 0.0
            texture = self._rect_texture(plugin, materials)
            if texture is not None:
                offset, rgb = float(self.table.add(texture)), (1.0, 1.0, 1.0)
                flags |= LIGHT_TEXTURE
            self._keep(plugin, record(origin, 1, rgb, _area_radiance(value, units, area), u, 0.0, v, area, normal,
                                      flags, padding=offset))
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
        elif plugin.type == "LightIES":
            self._ies(plugin, m, origin, flags & ~(SEEN_BY_RAYS | CAMERA_INVISIBLE), materials)
        elif plugin.type == "SunLight":
            self._sun(plugin, m)
        elif plugin.type == "LightDome":
            self._dome(plugin, rgb, value, materials)

    def _rect_texture(self, plugin, materials):
        p = plugin.params
        name = ref_name(p.get("rect_tex"))
        if not name or not number(p.get("use_rect_tex"), 1 if name else 0):
            return None
        path = _bitmap_file(materials, name)
        if path is None:
            self.issue(plugin.name, "the rectangle light's texture is not a readable bitmap; its colour stands in")
            return None
        try:
            return texture_words(path)[0]
        except Exception as e:
            self.issue(plugin.name, "the rectangle light's texture could not be read (%s); its colour stands in" % e)
            return None

    def _ies(self, plugin, m, origin, flags, materials):
        p = plugin.params
        path = p.get("ies_file")
        full = _export_file(materials, path)
        if full is None:
            return self.issue(plugin.name, "the IES light names no profile file that exists", "unsupported")
        try:
            words, solid, peak = ies_profile(full)
        except (OSError, LightDataError) as e:
            return self.issue(plugin.name, "the IES profile could not be read: %s" % e, "unsupported")
        filt = colour(p.get("filter_color")) or (1.0, 1.0, 1.0)
        rgb = colour(p.get("color")) or (1.0, 1.0, 1.0)
        power = number(p.get("power"), 0.0)
        if power > 0:
            intensity = power / LUMENS_PER_WATT / solid       # the flux spread over the profile
        else:
            intensity = peak / LUMENS_PER_WATT * number(p.get("intensity"), 1.0)
        for parameter in ("ies_light_shape", "soft_shadows"):
            if number(p.get(parameter), 0):
                self.issue(plugin.name, "the IES light's %s is not translated; it shines from a point" % parameter)
        n = unit(direction(m, (0, 0, -1)))
        offset = self.table.add(words)
        self._keep(plugin, record(origin, 3, tuple(a * b for a, b in zip(rgb, filt)), intensity, _perpendicular(n),
                                  0.0, (-2.0, -2.0, 0.0), 0.0, n, flags | IES_PROFILE, padding=float(offset)))

    def _sun(self, plugin, m):
        p = plugin.params
        travel = unit(direction(m, (0, 0, -1)))
        size = number(p.get("size_multiplier"), 1.0)
        sky = self._sky_suns.get(plugin.name) or (self._sky_suns.get("") if len(self._sky_suns) == 1 else None)
        if sky is not None and not self.lighting:
            towards = -travel
            elevation = math.degrees(math.asin(max(-1.0, min(1.0, float(towards[2])))))
            azimuth = math.degrees(math.atan2(float(towards[1]), float(towards[0]))) % 360.0
            if not 1.0 <= elevation <= 89.0:
                self.issue(plugin.name, "the sun stands at %.1f degrees; the studio's sun stands between 1 and 89"
                           % elevation)
            sp = sky.params
            albedo = colour(sp.get("ground_albedo"))
            self.lighting = {
                "skyMode": 1, "physicalSunSky": 1,
                "sunAzimuth": round(azimuth, 4), "sunElevation": round(min(max(elevation, 1.0), 89.0), 4),
                "sunIntensity": within(number(p.get("intensity_multiplier"), 1.0), 0.0, 10000.0),
                "sunRadius": within(SUN_DEGREES * size, 0.01, 20.0),
                "skyTurbidity": within(number(sp.get("turbidity", p.get("turbidity")), 3.0), 1.7, 10.0),
                "skyGroundAlbedo": within(sum(albedo) / 3 if albedo else 0.2, 0.0, 1.0),
                "environmentIntensity": within(number(sp.get("intensity_multiplier"), 1.0), 0.0, 10000.0)}
            return
        filt = colour(p.get("filter_color")) or (1.0, 1.0, 1.0)
        radius = min(SUN_ANGULAR_RADIUS * size, 0.5)
        irradiance = SUN_IRRADIANCE * number(p.get("intensity_multiplier"), 1.0)
        self._keep(plugin, record((0, 0, 0), 4, filt, irradiance, (1, 0, 0), radius, (0, 0, 0), 0.0, travel,
                                  CASTS_SHADOWS))

    def _dome(self, plugin, rgb, value, materials):
        p = plugin.params
        tex = ref_name(p.get("dome_tex"))
        if tex and number(p.get("use_dome_tex"), 1):
            tex_plugin = materials.by_name.get(tex)
            path = _bitmap_file(materials, tex)
            if path is not None:
                buffer = materials.by_name.get(ref_name(tex_plugin.params.get("bitmap")))
                space = int(number(buffer.params.get("color_space"), 2)) if buffer is not None else 2
                self.dome = (path, "raw" if space == 0 else "auto", value)
                self.environment = None
                rows = transform_rows(p.get("transform"))
                if rows is not None and not np.allclose(rows[:, :3], np.eye(3), atol=1e-6):
                    self.issue(plugin.name, "the dome's rotation is not translated; its image keeps the export's axes")
                if number(p.get("invisible"), 0):
                    self.issue(plugin.name, "the dome's invisible switch is not translated; the camera sees its image")
                return
            rgb = materials.texture_colour(plugin.name, tex)
        self.environment = tuple(c * value for c in rgb)

    def _keep(self, plugin, data):
        self.records.append(data)
        self.names.append(plugin.name)

    def issue(self, name, reason, fallback="constant"):
        self.issues.append({"material": name, "severity": "scene", "stage": "lights", "reason": reason,
                            "fallback": fallback})


def mesh_light_look(plugin, area):
    """The look of a LightMesh's emitting row: its colour times its radiance (units as above)."""
    p = plugin.params
    rgb = colour(p.get("color")) or (1.0, 1.0, 1.0)
    radiance = _area_radiance(number(p.get("intensity"), 1.0), int(number(p.get("units"), 0)), max(area, 1e-12))
    look = Look((0.0, 0.0, 0.0))
    emitted = tuple(max(c * radiance, 0.0) for c in rgb)
    if max(emitted) > 0:
        look.put(BSDF_EMISSIVE, {60: emitted[0], 61: emitted[1], 62: emitted[2]})
    return look


def _export_file(materials, path):
    if not isinstance(path, str) or not path:
        return None
    full = path if os.path.isabs(path) else os.path.join(materials.folder, path)
    return full if os.path.isfile(full) else None


def _bitmap_file(materials, name):
    """The image file of a TexBitmap over a BitmapBuffer, or None."""
    tex = materials.by_name.get(name)
    if tex is None or tex.type != "TexBitmap":
        return None
    buffer = materials.by_name.get(ref_name(tex.params.get("bitmap")))
    return _export_file(materials, buffer.params.get("file")) if buffer is not None else None


def _axis_scale(m):
    return float(np.cbrt(abs(np.linalg.det(m[:, :3])))) or 1.0

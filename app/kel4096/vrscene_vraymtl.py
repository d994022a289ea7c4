"""BRDFVRayMtl, BRDFDiffuse and BRDFLight as the looks of material rows.

translate_brdf(materials, material, brdf) returns the Look of one BRDF and records, through
materials.dropped, one issue for every parameter it cannot give the program: the material,
the plugin, the parameter, what was dropped and what stands in. What each parameter becomes:

    diffuse (colour or bitmap)        the row's base colour, a bitmap's texels in its layer
    reflect, reflect_glossiness       the reflection layer: its colour, and a base record
    (option_use_roughness)            whose roughness is 1 - glossiness (or the roughness)
    reflect as a bitmap               a reflection map (reflection-maps.bin) multiplying the
                                      reflection colour (white for a reflect that is the bitmap)
    opacity as a bitmap               the albedo layer's alpha, the faces cut out below one half
    metalness as a bitmap             the record's metalness 1 times the bitmap, its lobe map
    reflect_glossiness as a bitmap    the row's surface layer's roughness map (1 - the map, or the
                                      map with option_use_roughness), the record the map's mean
    fresnel, fresnel_ior              the layer's dielectric Fresnel factor of that index;
    (fresnel_ior_lock)                locked, the refraction index; off, the colour alone
    metalness                         the record's metalness
    anisotropy, anisotropy_rotation   the record's anisotropy and its rotation in degrees
    refract, refract_ior              glass of that transmission and index
    refract_glossiness                rough glass of roughness 1 - glossiness
    fog_color, fog_mult               absorption inside the glass, sigma = -mult ln colour,
                                      per metre
    sheen_color, sheen_glossiness     the record's sheen
    coat_amount, coat_color,          the record's clear coat
    coat_glossiness, coat_ior
    self_illumination                 the record's emission
    self_illumination as a bitmap     the material record's self-illumination map multiplying
                                      an emission of self_illumination_multiplier (so does a
                                      BRDFLight's color bitmap, of its colorMultiplier)
    bump_map, bump_amount             the row's surface layer: a height map, or the normal map of
                                      a TexNormalBump, of strength bump_amount
"""

import math
import os

from vrscene_look import (BSDF_ABSORPTION, BSDF_ANISOTROPY, BSDF_BASE, BSDF_COAT, BSDF_EMISSIVE,
                          BSDF_ROUGH_GLASS, BSDF_SHEEN, REFLECTION_COMPENSATED, REFLECTION_FRESNEL,
                          REFLECTION_GLOSSY, REFLECTION_MAPPED, REFLECTION_ON, REFLECTION_OPTICS_IOR, Look, clamp01,
                          clamp_rgb)
from vrscene_bitmaps import IDENTITY, bitmap_of, gloss_values
from vrscene_values import colour, number, ref_name

GREY = (0.5, 0.5, 0.5)
BLACK = (0.0, 0.0, 0.0)
WHITE = (1.0, 1.0, 1.0)


# Parameters and the value that means "nothing to translate" (None: no map and not black).
_NOT_TRANSLATED = {
    "gtr_gamma": 2.0, "fog_bias": 0.0, "fog_color_tex": None, "dispersion_on": 0, "translucency": 0,
    "thin_film_on": 0, "coat_bump_float": None, "coat_bump_color": None, "reflect_dim_distance_on": 0,
}
_BRDF_TYPES = {0: "Phong", 1: "Blinn", 2: "Ward"}

# The parameters the translation reads (with their _tex and _map forms).
_READ = {"diffuse", "roughness", "reflect", "reflect_glossiness", "option_use_roughness", "fresnel", "fresnel_ior",
         "fresnel_ior_lock", "metalness", "anisotropy", "anisotropy_rotation", "refract", "refract_ior",
         "refract_glossiness", "fog_color", "fog_mult", "sheen_color", "sheen_glossiness", "coat_amount",
         "coat_color", "coat_glossiness", "coat_ior", "self_illumination", "self_illumination_multiplier",
         "opacity", "opacity_color", "bump_map", "bump_float", "bump_color", "bump_amount", "brdf_type",
         "hilight_glossiness", "hilight_glossiness_lock"}
# Parameters of sampling and of features that other parameters switch on (whose switch is
# read), which change nothing while their switch is off or in a path tracer.
_READ_PAST = {"reflect_subdivs", "refract_subdivs", "reflect_trace", "refract_trace", "reflect_depth",
              "refract_depth", "reflect_exit_color", "refract_exit_color", "cutoff", "subdivs_scale", "option_cutoff",
              "option_double_sided", "option_reflect_on_back", "option_glossy_rays_as_gi", "option_energy_mode",
              "option_use_irradiance_map", "option_fix_dark_edges", "option_shading_model", "environment_priority",
              "refract_affect_alpha", "refract_affect_shadows", "self_illumination_gi", "compensate_camera_exposure",
              "gtr_energy_compensation", "gtr_oldGamma", "new_gtr_anisotropy", "anisotropy_derivation",
              "anisotropy_axis", "anisotropy_uvwgen", "refl_interpolation_on", "refr_interpolation_on",
              "refl_imap_min_rate", "refl_imap_max_rate", "refl_imap_color_thresh", "refl_imap_norm_thresh",
              "refl_imap_samples", "refr_imap_min_rate", "refr_imap_max_rate", "refr_imap_color_thresh",
              "refr_imap_norm_thresh", "refr_imap_samples", "fog_unit_scale", "fog_depth", "dispersion",
              "translucency_color", "translucency_light_mult", "translucency_scatter_dir",
              "translucency_scatter_coeff", "translucency_thickness", "translucency_amount", "thin_film_thickness",
              "thin_film_thickness_min", "thin_film_thickness_max", "thin_film_ior", "opacity_mode",
              "opacity_source", "coat_bump_amount", "coat_bump_type", "coat_darkening",
              "reflect_dim_distance", "reflect_dim_distance_falloff", "hilight_soften", "roughness_model",
              "channels", "bump_type"}


def _tex(value):
    return ref_name(value)


def translate_brdf(materials, material, brdf):
    p = brdf.params
    kind = brdf.type
    if kind == "BRDFLight":
        return _light(materials, material, brdf)
    key = "color" if kind == "BRDFDiffuse" else "diffuse"
    rgb, bitmap = materials.base_colour(material, brdf, key, "color_tex" if kind == "BRDFDiffuse" else "diffuse_tex")
    look = Look(rgb)
    look.bitmap = bitmap
    drop = lambda parameter, dropped, stands_in: materials.dropped(material, kind, parameter, dropped, stands_in)
    if kind == "BRDFDiffuse":
        _roughness(p, drop)
        _opacity(p, drop, "transparency")
        return look
    _roughness(p, drop)
    look.reflect_map = _colour_map(materials, material, look, p, drop, "reflect", "the reflect colour")
    look.metal_map = _colour_map(materials, material, look, p, drop, "metalness", "the metalness")
    _reflection(look, p, drop)
    _refraction(look, p, drop, materials.metres)
    _sheen(look, p, drop)
    _coat(look, p, drop)
    _emission(look, p, drop, "self_illumination", materials, material)
    look.opacity = _opacity_map(materials, material, look, p, drop)
    _opacity(p, drop, "opacity_color")
    _bump(materials, material, look, p, drop)
    _glossiness_map(materials, material, look, p, drop)
    brdf_type = int(number(p.get("brdf_type"), 4))
    if brdf_type in _BRDF_TYPES:
        drop("brdf_type", "the %s highlight is not translated" % _BRDF_TYPES[brdf_type], "the GGX highlight")
    if not number(p.get("hilight_glossiness_lock"), 1) and \
            _value(p, "hilight_glossiness", 1.0) != _value(p, "reflect_glossiness", 1.0):
        drop("hilight_glossiness", "a highlight glossiness apart from the reflection's is not translated",
             "the reflection glossiness")
    for parameter in sorted(p):
        base = parameter[:-4] if parameter.endswith(("_tex", "_map")) else parameter
        if parameter not in _READ and base not in _READ and parameter not in _READ_PAST and \
                parameter not in _NOT_TRANSLATED:
            drop(parameter, "%s is not translated" % parameter, "left out")
    for parameter, neutral in _NOT_TRANSLATED.items():
        if parameter in p and (neutral is None and _set(p[parameter]) or
                               neutral is not None and number(p[parameter], neutral) != neutral):
            drop(parameter, "%s is not translated" % parameter, "left out")
    return look


def _set(value):
    """True when a value holds something other than zero or black."""
    if _tex(value):
        return True
    rgb = colour(value)
    return rgb is not None and max(rgb) > 0


def _map_dropped(p, parameter, drop, stands_in):
    for name in (parameter + "_tex", parameter + "_map"):
        if _tex(p.get(name)):
            drop(name, "the map %s is not translated" % ref_name(p.get(name)), stands_in)
    if _tex(p.get(parameter)):
        drop(parameter, "the map %s is not translated" % ref_name(p.get(parameter)), stands_in)


def _value(p, parameter, default):
    return number(p.get(parameter), default) if not _tex(p.get(parameter)) else default


def _colour(p, parameter, default):
    rgb = colour(p.get(parameter)) if not _tex(p.get(parameter)) else None
    return rgb if rgb is not None else default


def _roughness(p, drop):
    _map_dropped(p, "roughness", drop, "a smooth Lambert base")
    if _value(p, "roughness", 0.0) > 0:
        drop("roughness", "the diffuse roughness (Oren-Nayar) is not translated", "a Lambert base")


def _glossiness_roughness(p, parameter, use_roughness):
    g = clamp01(_value(p, parameter, 1.0))
    return g if use_roughness else 1.0 - g


def _colour_map(materials, material, look, p, drop, parameter, stands_in):
    """The Bitmap of a TexBitmap in a colour slot (the parameter, its _tex or its _map), or
    None; what cannot be a map of that slot is one dropped record each."""
    keys = [k for k in (parameter, parameter + "_tex", parameter + "_map") if _tex(p.get(k))]
    for extra in keys[1:]:
        drop(extra, "the map %s is not translated" % ref_name(p.get(extra)), stands_in)
    if not keys:
        return None
    key, name = keys[0], ref_name(p.get(keys[0]))
    tex = materials.by_name.get(name)
    bitmap = bitmap_of(materials, material, tex) if tex is not None and tex.type == "TexBitmap" else None
    if bitmap is None:
        drop(key, "the map %s is not translated" % name, stands_in)
        return None
    albedo = look.bitmap.placement if look.bitmap is not None else IDENTITY
    if any(abs(a - b) > 1e-6 for a, b in zip(bitmap.placement, albedo)):
        drop(key, "the map %s has a placement of its own, which is not translated" % name,
             "the diffuse bitmap's placement")
    return bitmap


def _reflection(look, p, drop):
    _map_dropped(p, "fresnel_ior", drop, "the Fresnel index")
    _map_dropped(p, "anisotropy", drop, "the anisotropy")
    _map_dropped(p, "anisotropy_rotation", drop, "the anisotropy rotation")
    use_roughness = bool(number(p.get("option_use_roughness"), 0))
    # A reflect bitmap is the reflection colour: white, which its map multiplies.
    tint = WHITE if look.reflect_map is not None and _tex(p.get("reflect")) else clamp_rgb(_colour(p, "reflect", BLACK))
    # A metalness bitmap multiplies a metalness of 1 (the record's lobe map).
    metalness = 1.0 if look.metal_map is not None else clamp01(_value(p, "metalness", 0.0))
    if max(tint) <= 0 and metalness <= 0:
        look.reflect_map = None
        return
    roughness = _glossiness_roughness(p, "reflect_glossiness", use_roughness)
    look.reflection = tint if max(tint) > 0 else WHITE
    look.reflection_flags = REFLECTION_ON | REFLECTION_GLOSSY | REFLECTION_COMPENSATED
    if look.reflect_map is not None:
        look.reflection_flags |= REFLECTION_MAPPED
    if number(p.get("fresnel"), 1):
        look.reflection_flags |= REFLECTION_FRESNEL
        if number(p.get("fresnel_ior_lock"), 1):
            look.reflection_flags |= REFLECTION_OPTICS_IOR
            look.ior = _index(_value(p, "refract_ior", 1.6))
            look.reflection_ior = look.ior
        else:
            look.reflection_ior = _index(_value(p, "fresnel_ior", 1.6))
    look.put(BSDF_BASE, {1: 1.0, 2: 1.0, 3: 1.0, 4: roughness, 5: metalness})
    anisotropy = _value(p, "anisotropy", 0.0)
    if anisotropy != 0:
        look.put(BSDF_ANISOTROPY, {32: min(max(anisotropy, -1.0), 1.0),
                                   33: 360.0 * _value(p, "anisotropy_rotation", 0.0)})


def _index(ior):
    return ior if 1.0 <= ior <= 100.0 else 1.5


def _refraction(look, p, drop, metres):
    _map_dropped(p, "refract", drop, "the refract colour")
    _map_dropped(p, "refract_glossiness", drop, "the refract glossiness")
    _map_dropped(p, "refract_ior", drop, "the refraction index")
    transmission = clamp_rgb(_colour(p, "refract", BLACK))
    if max(transmission) <= 0:
        return
    look.glass = True
    look.transmission = transmission
    look.ior = _index(_value(p, "refract_ior", 1.6))
    if max(look.rgb) > 0 and min(transmission) < 1:
        drop("diffuse", "the diffuse colour under a partial refraction is not translated", "clear glass")
    if look.bsdf_flags & BSDF_BASE:
        # Glass reflects by the index of its interface; the base record's lobes do not apply.
        if look.bsdf.get(5, 0.0) > 0:
            drop("metalness", "the metalness of a refractive material is not translated", "glass")
        if look.bsdf_flags & BSDF_ANISOTROPY:
            drop("anisotropy", "the anisotropy of a refractive material is not translated", "round glass")
        look.bsdf_flags = 0
        look.bsdf = {}
        if look.reflection_flags & REFLECTION_FRESNEL and not look.reflection_flags & REFLECTION_OPTICS_IOR:
            drop("fresnel_ior", "a reflection index apart from the refraction index is not translated on glass",
                 "the refraction index")
        look.reflection_flags = 0
    # Glass reflects by the Fresnel factor of its index, tinted by the reflect colour.
    look.reflection = clamp_rgb(_colour(p, "reflect", BLACK))
    roughness = _glossiness_roughness(p, "refract_glossiness", bool(number(p.get("option_use_roughness"), 0)))
    if roughness >= 0.04:
        look.put(BSDF_ROUGH_GLASS, {15: roughness})
    fog = _colour(p, "fog_color", WHITE)
    multiplier = _value(p, "fog_mult", 1.0)
    if min(fog) < 1 and multiplier > 0:
        sigma = [min(-multiplier * math.log(max(c, 1e-6)) / metres, 1e4) for c in fog]
        look.put(BSDF_ABSORPTION, {16: sigma[0], 17: sigma[1], 18: sigma[2]})


def _sheen(look, p, drop):
    _map_dropped(p, "sheen_color", drop, "the sheen colour")
    _map_dropped(p, "sheen_glossiness", drop, "the sheen glossiness")
    sheen = clamp_rgb(_colour(p, "sheen_color", BLACK))
    if max(sheen) <= 0:
        return
    if look.glass:
        drop("sheen_color", "a sheen on a refractive material is not translated", "glass")
        return
    look.put(BSDF_SHEEN, {20: sheen[0], 21: sheen[1], 22: sheen[2], 23: clamp01(_value(p, "sheen_glossiness", 0.8)),
                          24: 1.0})


def _coat(look, p, drop):
    _map_dropped(p, "coat_amount", drop, "the coat amount")
    _map_dropped(p, "coat_color", drop, "the coat colour")
    _map_dropped(p, "coat_glossiness", drop, "the coat glossiness")
    amount = clamp01(_value(p, "coat_amount", 0.0))
    if amount <= 0:
        return
    if look.glass:
        drop("coat_amount", "a coat on a refractive material is not translated", "glass")
        return
    tint = clamp_rgb(_colour(p, "coat_color", WHITE))
    roughness = _glossiness_roughness(p, "coat_glossiness", bool(number(p.get("option_use_roughness"), 0)))
    look.put(BSDF_COAT, {12: amount, 13: tint[0], 14: tint[1], 15: tint[2], 16: roughness,
                         17: _index(_value(p, "coat_ior", 1.6))})


def _emission(look, p, drop, parameter, materials, material):
    """A colour emits itself times the multiplier; a TexBitmap (an 8-bit file the program's
    texture service reads) emits white times the multiplier, which its map multiplies."""
    multiplier = _value(p, parameter + "_multiplier", 1.0) if parameter + "_multiplier" in p else 1.0
    rgb = _colour(p, parameter, BLACK)
    bitmap = _emission_bitmap(materials, material, look, p, drop, parameter, "the self-illumination colour")
    if bitmap is not None:
        look.emission_map = bitmap
        rgb = WHITE
    rgb = tuple(max(c * multiplier, 0.0) for c in rgb)
    if max(rgb) > 0:
        look.put(BSDF_EMISSIVE, {60: rgb[0], 61: rgb[1], 62: rgb[2]})


def _emission_bitmap(materials, material, look, p, drop, parameter, stands_in):
    """The Bitmap of a TexBitmap in an emitted colour's slot, which the material records carry
    (an OpenEXR file, which the program's texture service does not read, is an issue), or None."""
    bitmap = _colour_map(materials, material, look, p, drop, parameter, stands_in)
    if bitmap is not None and bitmap.path.lower().endswith(".exr"):
        drop(parameter, "the OpenEXR map %s of the emitted colour is not translated" % os.path.basename(bitmap.path),
             stands_in)
        return None
    return bitmap


def _opacity(p, drop, parameter):
    if _tex(p.get(parameter)):
        drop(parameter, "the opacity map %s is not translated" % ref_name(p.get(parameter)), "opaque")
        return
    value = p.get(parameter)
    if value is None:
        return
    rgb = colour(value)
    opaque = (0.0, 0.0, 0.0) if parameter == "transparency" else (1.0, 1.0, 1.0)
    if rgb is not None and tuple(rgb) != opaque:
        drop(parameter, "a partial opacity is not translated", "opaque")


def _opacity_map(materials, material, look, p, drop):
    """A TexBitmap as opacity is the alpha of the row's albedo layer, its faces cut out where it
    is below one half; a constant opacity is dropped as before."""
    if not _tex(p.get("opacity")) and not _tex(p.get("opacity_tex")):
        _opacity(p, drop, "opacity")
        return None
    return _colour_map(materials, material, look, p, drop, "opacity", "opaque")


def _glossiness_map(materials, material, look, p, drop):
    """A TexBitmap as reflect_glossiness (or its _tex or _map) is the surface layer's roughness
    map: 1 - glossiness, or the value itself with option_use_roughness. The reflection's own
    roughness becomes the map's mean (at least 0.04, below which a lobe is smooth and reads no
    map), so the map moves it all the way at the program's full "Roughness maps" weight."""
    keys = [k for k in ("reflect_glossiness", "reflect_glossiness_tex", "reflect_glossiness_map") if _tex(p.get(k))]
    for extra in keys[1:]:
        drop(extra, "the map %s is not translated" % ref_name(p.get(extra)), "the reflect glossiness")
    if not keys:
        return
    key, name = keys[0], ref_name(p.get(keys[0]))
    if not look.bsdf_flags & BSDF_BASE:
        return  # without a reflection the glossiness changes nothing
    tex = materials.by_name.get(name)
    bitmap = bitmap_of(materials, material, tex) if tex is not None and tex.type == "TexBitmap" else None
    if bitmap is None:
        return drop(key, "the map %s is not translated" % name, "the reflect glossiness")
    if look.height is not None:
        return drop(key, "the glossiness map %s shares the surface layer with the bump map, which keeps it" % name,
                    "the reflect glossiness")
    use_roughness = bool(number(p.get("option_use_roughness"), 0))
    try:
        mean = float(gloss_values(bitmap, use_roughness, 64).mean())
    except Exception:
        return drop(key, "the glossiness map %s could not be read" % name, "the reflect glossiness")
    albedo = look.bitmap.placement if look.bitmap is not None else IDENTITY
    if any(abs(a - b) > 1e-6 for a, b in zip(bitmap.placement, albedo)):
        drop(key, "the glossiness map %s has a placement of its own, which is not translated" % name,
             "the diffuse bitmap's placement")
    look.gloss = (bitmap, use_roughness)
    look.bsdf[4] = max(mean, 0.04)


def _bump(materials, material, look, p, drop):
    """bump_map: a TexBitmap is a height map, a TexNormalBump over a TexBitmap a tangent-space
    normal map (map_type 1) or a height map (map_type 0); the strength is bump_amount (times
    the normal bump's multiplier): a height of 1 rises bump_amount / 100 texture widths."""
    for parameter in ("bump_float", "bump_color"):
        if _tex(p.get(parameter)):
            drop(parameter, "the bump map %s is not translated" % ref_name(p.get(parameter)), "the flat surface")
    name = ref_name(p.get("bump_map"))
    if not name:
        return
    tex = materials.by_name.get(name)
    amount = _value(p, "bump_amount", 1.0)
    normal = False
    if tex is not None and tex.type == "TexNormalBump":
        q = tex.params
        map_type = int(number(q.get("map_type"), 1))
        amount *= number(q.get("bump_tex_mult"), 1.0)
        inner = materials.by_name.get(ref_name(q.get("bump_tex_color")) or ref_name(q.get("bump_tex_float")) or "")
        if map_type not in (0, 1):
            drop("bump_map", "a %s normal map of map type %d is not translated" % (tex.name, map_type),
                 "the flat surface")
            return
        normal, tex = map_type == 1, inner
    bitmap = bitmap_of(materials, material, tex) if tex is not None and tex.type == "TexBitmap" else None
    if bitmap is None:
        drop("bump_map", "the bump map %s is not translated" % name, "the flat surface")
        return
    if normal:
        look.normal = bitmap
    else:
        look.height = bitmap
    look.bump = min(max(abs(amount), 0.0), 128.0)
    if amount < 0:
        drop("bump_amount", "a negative bump amount is not translated", "the bump of its size")


def _light(materials, material, brdf):
    p = brdf.params
    look = Look(BLACK)
    drop = lambda parameter, dropped, stands_in: materials.dropped(material, brdf.type, parameter, dropped, stands_in)
    rgb = _colour(p, "color", WHITE)
    bitmap = _emission_bitmap(materials, material, look, p, drop, "color", "the light colour")
    if bitmap is not None:
        look.emission_map = bitmap
        rgb = WHITE
    multiplier = _value(p, "colorMultiplier", 1.0)
    rgb = tuple(max(c * multiplier, 0.0) for c in rgb)
    if max(rgb) > 0:
        look.put(BSDF_EMISSIVE, {60: rgb[0], 61: rgb[1], 62: rgb[2]})
    _opacity(p, drop, "transparency")
    return look

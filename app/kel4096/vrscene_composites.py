"""Composite materials: the rows whose faces show one of several layers.

    MtlTwoSided, Mtl2Sided   two-sided: the front material's row, its back material as part 0
                             with the translucency colour as its cover
    MtlOverride              override: the base material's row; the GI, reflection and
                             refraction materials as parts 0-2 (an absent one covers nothing)
    MtlWrapper               wrapper: the base material as part 0, generate GI, receive GI and
                             receive caustics as its multipliers
    BRDFLayered              blend: the last BRDF's row; the others as parts, the top one last,
                             each covering by its weight
    BRDFCarPaint(2)          car paint: the base (its colour under a Fresnel reflection of
                             base_reflection) as part 0, the flakes as part 1 covering by their
                             density, the flake size and orientation, and the clear coat; the
                             flakes' glossiness is their layer's roughness

MtlRenderStats and MtlMaterialID pass their base material on. A part must be a plain row
(not itself a composite); where it would be one, the composite shows its base and says so.
"""

from vrscene_look import (BSDF_BASE, REFLECTION_COMPENSATED, REFLECTION_FRESNEL, REFLECTION_GLOSSY, REFLECTION_ON,
                          Look, clamp01, clamp_rgb)
from vrscene_values import colour, number, ref_name, refs

KIND_BLEND, KIND_TWO_SIDED, KIND_OVERRIDE, KIND_WRAPPER, KIND_CAR_PAINT = 1, 2, 3, 4, 5
_PASS_ON = {"MtlRenderStats": "base_mtl", "MtlMaterialID": "base_mtl"}
_BASE = {"MtlWrapper": "base_material", "MtlTwoSided": "front", "Mtl2Sided": "front", "MtlOverride": "base_mtl",
         "MtlRenderStats": "base_mtl", "MtlMaterialID": "base_mtl"}
_VISIBILITY = ("camera_visibility", "reflections_visibility", "refractions_visibility", "gi_visibility",
               "shadows_visibility", "shadows_receive", "visibility")


class Composite:
    def __init__(self, kind, parts, coat=(0.0, 0.0, 0.0, 0.0), coat_colour=(0.0, 0.0, 0.0, 0.0)):
        self.kind = kind
        self.parts = parts              # [(row, (w1, w2, w3), second entry of four floats)]
        self.coat = coat                # head entry 1
        self.coat_colour = coat_colour  # head entry 2


def plain_base(materials, name):
    """The material a chain of pass-on wrappers ends at; a wrapper around a multi-material
    passes it on too (the multi-material gives each face its row), with an issue."""
    seen = set()
    while name in materials.by_name and name not in seen:
        seen.add(name)
        plugin = materials.by_name[name]
        if plugin.type in _PASS_ON:
            if plugin.type == "MtlRenderStats":
                _render_stats(materials, plugin)
            name = ref_name(plugin.params.get(_PASS_ON[plugin.type]))
            continue
        if plugin.type in _BASE and _leads_to_multi(materials, ref_name(plugin.params.get(_BASE[plugin.type]))):
            materials.dropped(name, plugin.type, _BASE[plugin.type], "%s around a multi-material is not translated"
                              % plugin.type, "the multi-material")
            name = ref_name(plugin.params.get(_BASE[plugin.type]))
            continue
        break
    return name


def _leads_to_multi(materials, name):
    seen = set()
    while name in materials.by_name and name not in seen:
        seen.add(name)
        plugin = materials.by_name[name]
        if plugin.type == "MtlMulti":
            return True
        if plugin.type not in _BASE:
            return False
        name = ref_name(plugin.params.get(_BASE[plugin.type]))
    return False


def _render_stats(materials, plugin):
    for parameter in _VISIBILITY:
        if parameter in plugin.params and not number(plugin.params[parameter], 1):
            materials.dropped(plugin.name, plugin.type, parameter, "%s off is not translated" % parameter,
                              "seen by every ray")


def composite_row(materials, name, plugin):
    kind = plugin.type
    build = _BUILDERS.get(kind)
    if build is None:
        materials.issue(name, "unsupported", "%s is not translated" % kind, "grey")
        return materials.row(name, Look((0.5, 0.5, 0.5)))
    return build(materials, name, plugin)


def _part(materials, owner, plugin, parameter, name):
    """The plain row of a part material, or None (with an issue) when it is a composite."""
    row = materials.leaf_row(name)
    if materials.rows[row - 1].composite is not None:
        materials.dropped(owner, plugin, parameter, "a composite material inside %s is not translated" % plugin,
                          "its base layer")
        return None
    return row


def _composite(materials, name, base_row, composite):
    row = materials.row(name, materials.rows[base_row - 1].look)
    materials.rows[row - 1].composite = composite
    return row


def _weight(materials, name, kind, parameter, value, default):
    rgb = colour(value)
    if rgb is not None:
        return tuple(max(c, 0.0) for c in rgb)
    texture = materials.by_name.get(ref_name(value)) if ref_name(value) else None
    if texture is not None:
        rgb = colour(texture.params.get("texture", texture.params.get("color")))
        if rgb is not None and texture.type in ("TexAColor", "TexColor", "TexAColorOp"):
            return tuple(max(c, 0.0) for c in rgb)
        materials.dropped(name, kind, parameter, "the map %s is not translated" % texture.name,
                          "its constant weight")
    return default


def _two_sided(materials, name, plugin):
    p = plugin.params
    front, back = ref_name(p.get("front")), ref_name(p.get("back")) or ref_name(p.get("front"))
    if ref_name(p.get("translucency_tex")):
        materials.dropped(name, plugin.type, "translucency_tex", "the map %s is not translated"
                          % ref_name(p.get("translucency_tex")), "the translucency colour")
    translucency = _weight(materials, name, plugin.type, "translucency", p.get("translucency"), (0.5, 0.5, 0.5))
    if number(p.get("force_1sided"), 0):
        materials.dropped(name, plugin.type, "force_1sided", "force_1sided is not translated", "two-sided")
    base = _part(materials, name, plugin.type, "front", front)
    back_row = _part(materials, name, plugin.type, "back", back)
    if base is None or back_row is None:
        return base or materials.default_row()
    return _composite(materials, name, base,
                      Composite(KIND_TWO_SIDED, [(back_row, tuple(clamp01(c) for c in translucency), None)]))


def _override(materials, name, plugin):
    p = plugin.params
    base = _part(materials, name, plugin.type, "base_mtl", ref_name(p.get("base_mtl")))
    if base is None:
        return materials.default_row()
    if ref_name(p.get("shadow_mtl")):
        materials.dropped(name, plugin.type, "shadow_mtl", "the shadow material is not translated",
                          "shadows as the base casts them")
    parts = []
    for parameter in ("gi_mtl", "reflect_mtl", "refract_mtl"):
        other = ref_name(p.get(parameter))
        row = _part(materials, name, plugin.type, parameter, other) if other else None
        parts.append((row, (1.0, 1.0, 1.0), None) if row else (base, (0.0, 0.0, 0.0), None))
    while parts and parts[-1][1] == (0.0, 0.0, 0.0):
        parts.pop()
    if not parts:
        return base
    return _composite(materials, name, base, Composite(KIND_OVERRIDE, parts))


def _wrapper(materials, name, plugin):
    p = plugin.params
    base = _part(materials, name, plugin.type, "base_material", ref_name(p.get("base_material")))
    if base is None:
        return materials.default_row()
    for parameter in ("matte_surface", "alpha_contribution", "generate_caustics", "gi_surface_id",
                      "shadows", "affect_alpha"):
        neutral = 1.0 if parameter in ("alpha_contribution", "generate_caustics") else 0.0
        if parameter in p and number(p[parameter], neutral) != neutral:
            materials.dropped(name, plugin.type, parameter, "%s is not translated" % parameter, "left out")
    multipliers = tuple(max(number(p.get(k), 1.0), 0.0) for k in ("generate_gi", "receive_gi", "receive_caustics"))
    if multipliers == (1.0, 1.0, 1.0):
        return base
    return _composite(materials, name, base, Composite(KIND_WRAPPER, [(base, multipliers, None)]))


def _layered(materials, name, plugin):
    p = plugin.params
    brdfs = [n for n in refs(p.get("brdfs")) if n]
    weights = p.get("weights")
    weight_values = weights.args if weights is not None and hasattr(weights, "args") else []
    if not brdfs:
        materials.issue(name, "material", "the layered BRDF names no BRDFs", "grey")
        return materials.row(name, Look((0.5, 0.5, 0.5)))
    if number(p.get("additive_mode"), 0):
        materials.dropped(name, plugin.type, "additive_mode", "the additive mode is not translated",
                          "layers blended by their weights")
    base = _part(materials, name, plugin.type, "brdfs", brdfs[-1])
    if base is None:
        return materials.default_row()
    parts = []
    for i, brdf in enumerate(brdfs[:-1]):
        row = _part(materials, name, plugin.type, "brdfs", brdf)
        if row is None:
            continue
        value = weight_values[i] if i < len(weight_values) else None
        w = _weight(materials, name, plugin.type, "weights", value, (1.0, 1.0, 1.0))
        parts.append((row, tuple(clamp01(c) for c in w), None))
    if len(parts) > 10:
        materials.dropped(name, plugin.type, "brdfs", "layers below the tenth are not translated", "left out")
        parts = parts[:10]
    if not parts:
        return base
    # The kernels try the last part first: the top layer goes last.
    return _composite(materials, name, base, Composite(KIND_BLEND, parts[::-1]))


def _car_paint(materials, name, plugin):
    p = plugin.params
    drop = lambda parameter, what, stands_in: materials.dropped(name, plugin.type, parameter, what, stands_in)
    for parameter in ("base_color", "base_reflection", "base_glossiness", "flake_color", "flake_glossiness",
                      "flake_orientation", "coat_color", "coat_strength", "coat_glossiness", "flake_density"):
        if ref_name(p.get(parameter)):
            drop(parameter, "the map %s is not translated" % ref_name(p.get(parameter)), "its default")
    base_colour = clamp_rgb(colour(p.get("base_color")) or (0.3, 0.4, 0.5))
    base = Look(base_colour)
    reflection = clamp01(number(p.get("base_reflection"), 0.5))
    if reflection > 0:
        base.reflection = (reflection,) * 3
        base.reflection_flags = REFLECTION_ON | REFLECTION_FRESNEL | REFLECTION_GLOSSY | REFLECTION_COMPENSATED
        base.reflection_ior = 1.5
        base.put(BSDF_BASE, {1: 1.0, 2: 1.0, 3: 1.0, 4: 1.0 - clamp01(number(p.get("base_glossiness"), 0.6)),
                             5: 0.0})
    base_row = materials.row(name + " (base)", base)
    flakes = Look(clamp_rgb(colour(p.get("flake_color")) or (0.3, 0.4, 0.8)))
    # The flakes' roughness is their layer's own (its surface record).
    flakes.roughness = min(max(1.0 - clamp01(number(p.get("flake_glossiness"), 0.8)), 0.04), 1.0)
    flake_row = materials.row(name + " (flakes)", flakes)
    if ref_name(p.get("flake_uvwgen")):
        drop("flake_uvwgen", "flakes placed by texture coordinates are not translated", "world-space flakes")
    density = clamp01(number(p.get("flake_density"), 0.5))
    scale = max(number(p.get("flake_scale"), 0.01), 1e-6) * max(number(p.get("flake_size"), 0.5), 1e-6)
    spread = clamp01(number(p.get("flake_orientation"), 0.3))
    coat = (clamp01(number(p.get("coat_strength"), 0.05)), number(p.get("coat_ior"), 1.5),
            1.0 - clamp01(number(p.get("coat_glossiness"), 1.0)), 0.0)
    coat_colour = clamp_rgb(colour(p.get("coat_color")) or (1.0, 1.0, 1.0)) + (0.0,)
    composite = Composite(KIND_CAR_PAINT, [(base_row, (1.0, 1.0, 1.0), None),
                                           (flake_row, (density,) * 3, (scale * materials.metres, spread, 0.0, 0.0))],
                          coat, coat_colour)
    row = materials.row(name, base)
    materials.rows[row - 1].composite = composite
    return row


_BUILDERS = {"MtlTwoSided": _two_sided, "Mtl2Sided": _two_sided, "MtlOverride": _override, "MtlWrapper": _wrapper,
             "BRDFLayered": _layered, "BRDFCarPaint": _car_paint, "BRDFCarPaint2": _car_paint}

"""TexTriPlanar in a diffuse slot: its bitmap projected along the world axes.

triplanar_texture(materials, material, tex) returns the TexBitmap the projection shows and
its (scale, blend): the texture's coordinates are the hit's position times the scale (per
export unit, so divided by the export's metres per unit) and blend 0..1 mixes the three
projections by the normal as the program's triplanar texture graph does. One texture on every
axis is translated; what the program's projection cannot carry is one issue each.
"""

from vrscene_values import colour, number, ref_name

# Parameters of the projection and the value at which they change nothing.
_NEUTRAL = {"texture_mode": 0, "frame_offset": 0.0, "random_texture_offset": 0, "random_texture_rotation": 0,
            "random_axis_rotation": 0}


def triplanar_texture(materials, material, tex):
    p = tex.params
    drop = lambda parameter, what, stands_in: materials.dropped(material, tex.type, parameter, what, stands_in)
    inner = materials.by_name.get(ref_name(p.get("texture_x")) or "")
    for axis in ("texture_y", "texture_z"):
        other = ref_name(p.get(axis))
        if other and (inner is None or other != inner.name):
            drop(axis, "a texture of its own along %s is not translated" % axis[-1], "texture_x on every axis")
    for parameter, neutral in _NEUTRAL.items():
        if parameter in p and number(p[parameter], neutral) != neutral:
            drop(parameter, "the projection's %s is not translated" % parameter, "the plain projection")
    rotation = colour(p.get("texture_rotation"))
    if rotation is not None and any(abs(c) > 1e-6 for c in rotation):
        drop("texture_rotation", "the projection's texture_rotation is not translated", "the plain projection")
    known = {"texture_x", "texture_y", "texture_z", "scale", "blend", "texture_rotation"} | set(_NEUTRAL)
    for parameter in sorted(set(p) - known):
        drop(parameter, "%s is not translated" % parameter, "the projection along the world axes")
    scale = number(p.get("scale"), 1.0)
    if scale <= 0:
        drop("scale", "a scale of %g is not translated" % scale, "a scale of 1")
        scale = 1.0
    blend = min(max(number(p.get("blend"), 0.1), 0.0), 1.0)
    return inner, (scale / materials.metres, blend)

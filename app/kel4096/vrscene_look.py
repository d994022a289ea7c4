"""What one material row shows, as the program's material tables hold it.

A Look is a plain record: the base colour (linear RGB), the reflection layer of the row
(colour, Fresnel index and reflection flags), the optics of glass (index, transmission),
the face flags (glass, metal), the bitmaps of its albedo and surface layers and the words of the row's BSDF record, keyed by word, with
its flags. vrscene_material_tables writes the rows' looks into the scene's tables.
"""

# Reflection flags of a row (material-reflection.bin).
REFLECTION_ON = 0x1
REFLECTION_FRESNEL = 0x2
REFLECTION_OPTICS_IOR = 0x4
REFLECTION_MAPPED = 0x8
REFLECTION_GLOSSY = 0x10
REFLECTION_COMPENSATED = 0x20

# BSDF record flags and words (material-bsdf.bin).
BSDF_BASE = 0x1
BSDF_SPECULAR = 0x2
BSDF_COAT = 0x4
BSDF_SHEEN = 0x8
BSDF_ROUGH_GLASS = 0x10
BSDF_ABSORPTION = 0x20
BSDF_EMISSIVE = 0x1000
BSDF_LOBE_MAPS = 0x2000
BSDF_ANISOTROPY = 0x4000
BSDF_WORDS = 128  # 512-byte records: every flag up to 0xFFFF

DEFAULT_IOR = 1.5
DEFAULT_ROUGHNESS = 0.65


class Look:
    def __init__(self, rgb):
        self.rgb = tuple(rgb)
        self.reflection = (1.0, 1.0, 1.0)
        self.reflection_ior = DEFAULT_IOR
        self.reflection_flags = 0
        self.ior = 1.33
        self.transmission = (1.0, 1.0, 1.0)
        self.glass = False
        self.metal = False
        self.bsdf_flags = 0
        self.bsdf = {}          # word -> float
        self.bitmap = None      # vrscene_bitmaps.Bitmap of the albedo layer, or None for the colour
        self.normal = None      # Bitmap of the surface layer's tangent-space normal map, or None
        self.height = None      # Bitmap of the surface layer's height (bump) map, or None
        self.gloss = None       # (Bitmap, True when it holds roughness) of the surface layer's roughness map
        self.reflect_map = None  # Bitmap whose colour multiplies the reflection colour (reflection-maps.bin)
        self.opacity = None     # Bitmap of the albedo layer's alpha, the faces cut out below one half
        self.metal_map = None   # Bitmap of the record's metalness, a lobe map of reflection-maps.bin
        self.emission_map = None  # Bitmap multiplying the emitted radiance (material-records.bin)
        self.bump = 1.0         # the surface maps' strength (0..128)
        self.roughness = DEFAULT_ROUGHNESS  # the layer's own roughness (surface record word 3)

    def put(self, flag, words):
        self.bsdf_flags |= flag
        self.bsdf.update(words)

    @property
    def plain(self):
        """True when the row is a Lambert of its colour and nothing else."""
        return not (self.reflection_flags or self.glass or self.metal or self.bsdf_flags or self.normal or
                    self.height or self.gloss or (self.bitmap is not None and self.bitmap.triplanar))


def clamp01(v):
    return min(max(float(v), 0.0), 1.0)


def clamp_rgb(rgb):
    return tuple(clamp01(c) for c in rgb)

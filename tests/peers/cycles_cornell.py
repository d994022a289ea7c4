# Renders a Cornell box with Cycles from a description our test writes, and saves the
# linear image as raw float32 RGB, rows from the top.
#
# blender -b --factory-startup --python cycles_cornell.py -- <scene.json> <out.raw>
#
# scene.json: {"width", "height", "samples", "max_bounces", "eye", "forward", "up",
#              "fov" (horizontal, degrees), "quads": [{"corners": [[x,y,z] x 4], "albedo": [r,g,b],
#              "emission": [r,g,b]}]}; quads are counter-clockwise seen from their front, and an
#              emitting quad emits from its front only.
import array
import json
import math
import sys

import bpy
from mathutils import Matrix, Vector

args = sys.argv[sys.argv.index('--') + 1:]
with open(args[0]) as f:
    desc = json.load(f)
out = args[1]

bpy.ops.wm.read_factory_settings(use_empty=True)
scene = bpy.context.scene
scene.render.engine = 'CYCLES'
scene.cycles.device = 'CPU'
scene.cycles.samples = desc['samples']
scene.cycles.use_adaptive_sampling = False
scene.cycles.use_denoising = False
scene.cycles.max_bounces = desc['max_bounces']
scene.cycles.diffuse_bounces = desc['max_bounces']
scene.cycles.glossy_bounces = desc['max_bounces']
scene.cycles.transmission_bounces = desc['max_bounces']
scene.cycles.sample_clamp_direct = 0
scene.cycles.sample_clamp_indirect = 0
scene.cycles.light_sampling_threshold = 0
scene.cycles.filter_type = 'BOX'
scene.cycles.filter_width = 1.0
scene.cycles.min_light_bounces = 0
scene.cycles.min_transparent_bounces = 0
scene.render.resolution_x, scene.render.resolution_y = desc['width'], desc['height']
scene.render.resolution_percentage = 100
scene.view_settings.view_transform = 'Standard'
scene.view_settings.look = 'None'
scene.view_settings.exposure = 0
scene.view_settings.gamma = 1
world = bpy.data.worlds.new('black')
world.color = (0, 0, 0)
scene.world = world

def material(name, albedo, emission):
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    nodes = m.node_tree.nodes
    nodes.clear()
    output = nodes.new('ShaderNodeOutputMaterial')
    if max(emission) > 0:
        e = nodes.new('ShaderNodeEmission')
        e.inputs['Color'].default_value = (emission[0], emission[1], emission[2], 1)
        e.inputs['Strength'].default_value = 1.0
        # Front faces emit, back faces are black.
        geometry = nodes.new('ShaderNodeNewGeometry')
        black = nodes.new('ShaderNodeEmission')
        black.inputs['Strength'].default_value = 0.0
        mix = nodes.new('ShaderNodeMixShader')
        m.node_tree.links.new(geometry.outputs['Backfacing'], mix.inputs['Fac'])
        m.node_tree.links.new(e.outputs['Emission'], mix.inputs[1])
        m.node_tree.links.new(black.outputs['Emission'], mix.inputs[2])
        m.node_tree.links.new(mix.outputs['Shader'], output.inputs['Surface'])
    else:
        d = nodes.new('ShaderNodeBsdfDiffuse')
        d.inputs['Color'].default_value = (albedo[0], albedo[1], albedo[2], 1)
        d.inputs['Roughness'].default_value = 0.0
        m.node_tree.links.new(d.outputs['BSDF'], output.inputs['Surface'])
    return m

for k, q in enumerate(desc['quads']):
    mesh = bpy.data.meshes.new('quad%d' % k)
    mesh.from_pydata([tuple(c) for c in q['corners']], [], [(0, 1, 2, 3)])
    mesh.update()
    mesh.materials.append(material('m%d' % k, q['albedo'], q['emission']))
    obj = bpy.data.objects.new('quad%d' % k, mesh)
    scene.collection.objects.link(obj)

camera = bpy.data.cameras.new('camera')
camera.type = 'PERSP'
camera.sensor_fit = 'HORIZONTAL'
camera.angle = math.radians(desc['fov'])
camera.clip_start = 0.001
viewer = bpy.data.objects.new('camera', camera)
eye, forward, up = Vector(desc['eye']), Vector(desc['forward']).normalized(), Vector(desc['up']).normalized()
right = forward.cross(up).normalized()
up = right.cross(forward)
# A Blender camera looks along its -Z with +Y up.
viewer.matrix_world = Matrix((
    (right.x, up.x, -forward.x, eye.x),
    (right.y, up.y, -forward.y, eye.y),
    (right.z, up.z, -forward.z, eye.z),
    (0, 0, 0, 1)))
scene.collection.objects.link(viewer)
scene.camera = viewer

scene.render.image_settings.file_format = 'OPEN_EXR'
scene.render.image_settings.color_depth = '32'
scene.render.filepath = out + '.exr'
bpy.ops.render.render(write_still=True)

image = bpy.data.images.load(out + '.exr')
w, h = image.size
pixels = list(image.pixels)
rows = array.array('f')
for y in range(h - 1, -1, -1):  # Blender's rows start at the bottom
    for x in range(w):
        i = 4 * (y * w + x)
        rows.extend(pixels[i:i + 3])
with open(out, 'wb') as f:
    rows.tofile(f)
print('CORNELL written', w, h)

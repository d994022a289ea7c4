# Renders an emissive marker sphere with Cycles for a camera given on the command line and
# prints the brightness-weighted centre of its pixels ("CENTROID x y", pixel centres at
# i + 0.5, y from the top).
#
# blender -b --factory-startup --python cycles_camera.py -- <persp|ortho> <fov_deg> <shift_x> <shift_y>
#         <ortho_width> <width> <height> <cx> <cy> <cz> <radius> <out.exr>
import math
import sys

import bpy

args = sys.argv[sys.argv.index('--') + 1:]
kind = args[0]
fov, shift_x, shift_y, ortho_width = (float(v) for v in args[1:5])
width, height = int(args[5]), int(args[6])
centre = tuple(float(v) for v in args[7:10])
radius = float(args[10])
out = args[11]

bpy.ops.wm.read_factory_settings(use_empty=True)
scene = bpy.context.scene
scene.render.engine = 'CYCLES'
scene.cycles.device = 'CPU'
scene.cycles.samples = 16
scene.cycles.use_denoising = False
scene.render.resolution_x, scene.render.resolution_y, scene.render.resolution_percentage = width, height, 100
scene.view_settings.view_transform = 'Standard'
world = bpy.data.worlds.new('black')
world.color = (0, 0, 0)
scene.world = world

bpy.ops.mesh.primitive_uv_sphere_add(radius=radius, location=centre, segments=48, ring_count=24)
marker = bpy.context.active_object
material = bpy.data.materials.new('marker')
material.use_nodes = True
nodes = material.node_tree.nodes
nodes.clear()
emission = nodes.new('ShaderNodeEmission')
output = nodes.new('ShaderNodeOutputMaterial')
material.node_tree.links.new(emission.outputs['Emission'], output.inputs['Surface'])
marker.data.materials.append(material)

camera = bpy.data.cameras.new('camera')
camera.type = 'ORTHO' if kind == 'ortho' else 'PERSP'
camera.sensor_fit = 'HORIZONTAL'
camera.angle = math.radians(fov)
camera.ortho_scale = ortho_width
camera.shift_x, camera.shift_y = shift_x, shift_y
camera.clip_start = 0.01
viewer = bpy.data.objects.new('camera', camera)
viewer.location = (0, -10, 0)
viewer.rotation_euler = (math.pi / 2, 0, 0)  # looking along +Y, +Z up
scene.collection.objects.link(viewer)
scene.camera = viewer

scene.render.image_settings.file_format = 'OPEN_EXR'
scene.render.filepath = out
bpy.ops.render.render(write_still=True)

image = bpy.data.images.load(out)
pixels = image.pixels[:]
sx = sy = total = 0.0
for row in range(height):
    for column in range(width):
        value = pixels[(row * width + column) * 4]
        sx += value * (column + 0.5)
        sy += value * (height - row - 0.5)  # Blender's rows run from the bottom
        total += value
print('CENTROID %.6f %.6f' % (sx / total, sy / total))

# Renders Blender's Preetham sky texture (Cycles, background mode) over a grid of view
# directions of the upper hemisphere, and prints each pixel's linear RGB.
#
#   blender -b --factory-startup --python blender_preetham.py -- <out folder> <width> <height> <elev,turb> ...
#
# An orthographic camera looks straight at a plane whose emission is the sky texture at the
# direction its UV coordinates stand for: azimuth 2 pi u - pi, elevation pi v / 2. So pixel
# (i, j), counted from the bottom row, shows the direction of u = (i + 0.5) / width,
# v = (j + 0.5) / height. The sun stands at azimuth 0 (+X). Lines:
#   PIXEL <elevation> <turbidity> <i> <j> <r> <g> <b>
import math
import os
import sys

import bpy

args = sys.argv[sys.argv.index("--") + 1:]
out_folder, width, height = args[0], int(args[1]), int(args[2])
configs = [tuple(float(x) for x in a.split(",")) for a in args[3:]]

scene = bpy.context.scene
for obj in list(bpy.data.objects):
    bpy.data.objects.remove(obj, do_unlink=True)

scene.render.engine = "CYCLES"
scene.cycles.device = "CPU"
scene.cycles.samples = 1
scene.cycles.use_denoising = False
scene.cycles.filter_width = 0.01
scene.render.resolution_x = width
scene.render.resolution_y = height
scene.render.resolution_percentage = 100
scene.render.image_settings.file_format = "OPEN_EXR"
scene.render.image_settings.color_depth = "32"
scene.view_settings.view_transform = "Standard"
scene.view_settings.look = "None"
scene.view_settings.exposure = 0.0
scene.view_settings.gamma = 1.0

# The plane fills the camera's view exactly: 2 units wide, 2 * height / width tall.
bpy.ops.mesh.primitive_plane_add(size=2.0, location=(0, 0, 0))
plane = bpy.context.active_object
plane.scale = (1.0, height / width, 1.0)
bpy.ops.object.camera_add(location=(0, 0, 1), rotation=(0, 0, 0))
camera = bpy.context.active_object
camera.data.type = "ORTHO"
camera.data.ortho_scale = 2.0
scene.camera = camera

material = bpy.data.materials.new("sky")
material.use_nodes = True
nodes, links = material.node_tree.nodes, material.node_tree.links
nodes.clear()
coords = nodes.new("ShaderNodeTexCoord")
split = nodes.new("ShaderNodeSeparateXYZ")
links.new(coords.outputs["UV"], split.inputs["Vector"])


def math_node(op, a, b=None):
    n = nodes.new("ShaderNodeMath")
    n.operation = op
    for k, v in enumerate((a, b)):
        if v is None:
            continue
        if isinstance(v, (int, float)):
            n.inputs[k].default_value = v
        else:
            links.new(v, n.inputs[k])
    return n.outputs[0]


azimuth = math_node("SUBTRACT", math_node("MULTIPLY", split.outputs["X"], 2.0 * math.pi), math.pi)
elevation = math_node("MULTIPLY", split.outputs["Y"], 0.5 * math.pi)
horizontal = math_node("COSINE", elevation)
combine = nodes.new("ShaderNodeCombineXYZ")
links.new(math_node("MULTIPLY", horizontal, math_node("COSINE", azimuth)), combine.inputs["X"])
links.new(math_node("MULTIPLY", horizontal, math_node("SINE", azimuth)), combine.inputs["Y"])
links.new(math_node("SINE", elevation), combine.inputs["Z"])
sky = nodes.new("ShaderNodeTexSky")
sky.sky_type = "PREETHAM"
links.new(combine.outputs["Vector"], sky.inputs["Vector"])
emission = nodes.new("ShaderNodeEmission")
emission.inputs["Strength"].default_value = 1.0
links.new(sky.outputs["Color"], emission.inputs["Color"])
output = nodes.new("ShaderNodeOutputMaterial")
links.new(emission.outputs["Emission"], output.inputs["Surface"])
plane.data.materials.append(material)

for elevation_deg, turbidity in configs:
    e = math.radians(elevation_deg)
    sky.sun_direction = (math.cos(e), 0.0, math.sin(e))
    sky.turbidity = turbidity
    path = os.path.join(out_folder, "preetham_%g_%g.exr" % (elevation_deg, turbidity))
    scene.render.filepath = path
    bpy.ops.render.render(write_still=True)
    image = bpy.data.images.load(path)
    pixels = image.pixels[:]
    for j in range(height):
        for i in range(width):
            k = (j * width + i) * 4
            print("PIXEL %g %g %d %d %.9g %.9g %.9g" % (elevation_deg, turbidity, i, j, pixels[k], pixels[k + 1], pixels[k + 2]))
    bpy.data.images.remove(image)

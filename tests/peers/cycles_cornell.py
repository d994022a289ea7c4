# Renders a Cornell box with Cycles from a description our test writes, and saves the
# linear image as raw float32 RGB, rows from the top.
#
# blender -b --factory-startup --python cycles_cornell.py -- <scene.json> <out.raw>
#
# scene.json: {"width", "height", "samples", "max_bounces", "eye", "forward", "up",
#              "fov" (horizontal, degrees), "quads": [{"corners": [[x,y,z] x 4], "albedo": [r,g,b],
#              "emission": [r,g,b]}]}; quads are counter-clockwise seen from their front, and an
#              emitting quad emits from its front only.
import os
import sys

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cycles_setup  # noqa: E402

desc, _, out, scene = cycles_setup.described_scene('black', (0, 0, 0))

def material(name, albedo, emission):
    if max(emission) > 0:
        return cycles_setup.front_emitter(name, emission)
    return cycles_setup.diffuse(name, albedo)

for k, q in enumerate(desc['quads']):
    mesh = bpy.data.meshes.new('quad%d' % k)
    mesh.from_pydata([tuple(c) for c in q['corners']], [], [(0, 1, 2, 3)])
    mesh.update()
    mesh.materials.append(material('m%d' % k, q['albedo'], q['emission']))
    obj = bpy.data.objects.new('quad%d' % k, mesh)
    scene.collection.objects.link(obj)

cycles_setup.render_described(scene, desc, out, 'CORNELL')

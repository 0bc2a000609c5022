# Renders the scenes of scenes.txt with Blender's Cycles on the CPU, as reference pictures for the
# standard effect libraries. A development tool only; the build never runs it.
#
#   blender -b --factory-startup --python tools/reference/render.py -- [OUTDIR] [--only NAME]
#           [--converged SPP] [--seeds N] [--scenes FILE] [--threads N] [--noise-only] [--time]
#
# For each scene it writes NAME.exr (linear RGB, converged) and NAME-noise.txt: the root-mean-square
# error of N renders at 64 samples per pixel (different seeds) against the converged picture, per
# render and their mean, and the least wall time of one 64-sample render on THREADS threads. RMS is
# over all pixels and the three channels; the same error is also noted over the edge pixels and
# over the others (see edge_pixels). Cycles runs with the scene's diffuse bounce count, no
# volume bounces (fog scatters once), a box pixel filter, no clamping, denoising or adaptive
# sampling; by default 4096 samples and 6 seeds, as committed. --threads sets the thread count
# (THREADS, 3 by default, as the committed timings were taken). --noise-only keeps the committed
# converged picture NAME.exr and renders only the 64-sample pictures against it.
# The library test reads another folder's scenes and pictures when CORVANE_REFERENCE_DIR names it.
#
# With --time it renders nothing to keep: for each scene it times three 64-sample renders and one
# of 64 + 512 samples, and writes NAME-timing.txt: the least wall time of a 64-sample render
# (seconds64, set-up included), the time 64 samples add (marginal64, from the difference of the
# two counts: Blender's scene set-up left out), the thread count and the machine's load average at
# the start. bench/effects/ReferenceSceneBench.cpp compares our renders against these figures;
# run the two close together, the machine's load moves both.

import math
import os
import sys
import time

import bpy
import bmesh

HERE = os.path.dirname(os.path.abspath(__file__))
SUN_TAN_RADIUS = 0.00465241
THREADS = 3
# A pixel is an edge pixel when its grey value (the channels' mean) in the converged picture differs
# from one of its eight neighbours' by more than this: an outline, a shadow's or a texture's edge
# crosses it or its neighbour. resources/tests/ReferenceScene.h classifies the pixels the same way.
EDGE_STEP = 0.05


def parse(path):
    scenes = []
    scene = None
    with open(path) as f:
        for line in f:
            words = line.split('#', 1)[0].split()
            if not words:
                continue
            key, args = words[0], words[1:]
            if key == 'scene':
                scene = {'name': args[0], 'materials': {}, 'textures': {}, 'shapes': [], 'fog': None,
                         'sun': None, 'sky': 0.0, 'dome': None}
            elif key == 'end':
                scenes.append(scene)
                scene = None
            elif key == 'size':
                scene['size'] = (int(args[0]), int(args[1]))
            elif key == 'camera':
                scene['camera'] = [float(a) for a in args]
            elif key == 'depth':
                scene['depth'] = int(args[0])
            elif key == 'sky':
                scene['sky'] = float(args[0])
            elif key == 'dome':
                scene['dome'] = float(args[0])
            elif key == 'sun':
                scene['sun'] = [float(a) for a in args]
            elif key == 'fog':
                scene['fog'] = [float(a) for a in args]
            elif key == 'texture':
                w, h = int(args[1]), int(args[2])
                scene['textures'][args[0]] = (w, h, args[3:3 + w * h])
            elif key == 'material':
                m = {'color': [float(a) for a in args[1:4]], 'cover': 1.0, 'texture': None}
                if len(args) > 4:
                    m['cover'] = float(args[4])
                if len(args) > 5:
                    m['texture'], m['blend'], m['repeat'] = args[5], float(args[6]), float(args[7])
                scene['materials'][args[0]] = m
            elif key in ('box', 'quad', 'sphere', 'bowl'):
                scene['shapes'].append((key, args[0], [float(a) for a in args[1:]]))
            else:
                raise ValueError('unknown statement: ' + key)
    return scenes


def box_faces(c):
    x0, y0, z0, x1, y1, z1 = c
    v = [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0),
         (x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)]
    quads = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]
    return [[v[i] for i in q] for q in quads]


def sphere_faces(c, bowl):
    """A sphere of centre (cx, cy, cz) and radius r as 32 latitude bands of 64 flat facets, the
    facets' corners counter-clockwise from outside; a bowl keeps the lower 16 bands (open at the
    top). resources/tests/ReferenceSceneTest.cpp builds the same facets."""
    cx, cy, cz, r = c
    bands, segments = 32, 64
    faces = []
    for i in range(bands // 2 if bowl else bands):
        t0 = math.pi - math.pi * i / bands
        t1 = math.pi - math.pi * (i + 1) / bands
        for j in range(segments):
            p0 = 2.0 * math.pi * j / segments
            p1 = 2.0 * math.pi * (j + 1) / segments

            def at(t, p):
                return (cx + r * math.sin(t) * math.cos(p), cy + r * math.sin(t) * math.sin(p), cz + r * math.cos(t))
            quad = [at(t0, p0), at(t0, p1), at(t1, p1), at(t1, p0)]
            # Drop the corner that a pole collapses onto its neighbour.
            unique = []
            for q in quad:
                if all(math.dist(q, u) > 1e-9 for u in unique):
                    unique.append(q)
            faces.append(unique)
    return faces


def image(name, texture):
    w, h, colours = texture
    img = bpy.data.images.new(name, w, h, alpha=True, float_buffer=False)
    img.colorspace_settings.name = 'sRGB'
    pixels = []
    for c in colours:
        pixels += [int(c[0:2], 16) / 255.0, int(c[2:4], 16) / 255.0, int(c[4:6], 16) / 255.0, 1.0]
    img.pixels = pixels
    img.pack()
    return img


def material(name, m, textures):
    mat = bpy.data.materials.new(name)
    mat.use_nodes = True
    nodes, links = mat.node_tree.nodes, mat.node_tree.links
    nodes.clear()
    out = nodes.new('ShaderNodeOutputMaterial')
    diffuse = nodes.new('ShaderNodeBsdfDiffuse')
    diffuse.inputs['Color'].default_value = m['color'] + [1.0]
    diffuse.inputs['Roughness'].default_value = 0.0
    if m['texture']:
        tex = nodes.new('ShaderNodeTexImage')
        tex.image = image(m['texture'], textures[m['texture']])
        tex.interpolation = 'Closest'
        tex.extension = 'REPEAT'
        uv = nodes.new('ShaderNodeTexCoord')
        scale = nodes.new('ShaderNodeVectorMath')
        scale.operation = 'SCALE'
        scale.inputs['Scale'].default_value = m['repeat']
        links.new(uv.outputs['UV'], scale.inputs[0])
        links.new(scale.outputs['Vector'], tex.inputs['Vector'])
        mix = nodes.new('ShaderNodeMixRGB')
        mix.inputs['Fac'].default_value = m['blend']
        mix.inputs['Color1'].default_value = m['color'] + [1.0]
        links.new(tex.outputs['Color'], mix.inputs['Color2'])
        links.new(mix.outputs['Color'], diffuse.inputs['Color'])
    shader = diffuse.outputs['BSDF']
    if m['cover'] < 1.0:
        clear = nodes.new('ShaderNodeBsdfTransparent')
        mixer = nodes.new('ShaderNodeMixShader')
        mixer.inputs['Fac'].default_value = m['cover']
        links.new(clear.outputs['BSDF'], mixer.inputs[1])
        links.new(diffuse.outputs['BSDF'], mixer.inputs[2])
        shader = mixer.outputs['Shader']
    links.new(shader, out.inputs['Surface'])
    return mat


def add_mesh(name, faces, mat, uvs):
    mesh = bpy.data.meshes.new(name)
    bm = bmesh.new()
    uv_layer = bm.loops.layers.uv.new('UVMap')
    for face in faces:
        verts = [bm.verts.new(p) for p in face]
        f = bm.faces.new(verts)
        f.smooth = False
        if uvs:
            for loop, uv in zip(f.loops, ((0, 0), (1, 0), (1, 1), (0, 1))):
                loop[uv_layer].uv = uv
    bm.to_mesh(mesh)
    bm.free()
    mesh.materials.append(mat)
    obj = bpy.data.objects.new(name, mesh)
    bpy.context.scene.collection.objects.link(obj)
    return obj


def world(sky, dome):
    w = bpy.data.worlds.new('sky')
    if dome is not None:
        # The same radiance from every direction.
        w.use_nodes = True
        background = w.node_tree.nodes['Background']
        background.inputs['Color'].default_value = (1.0, 1.0, 1.0, 1.0)
        background.inputs['Strength'].default_value = dome
        w.cycles.sampling_method = 'AUTOMATIC'
        return w
    w.use_nodes = True
    nodes, links = w.node_tree.nodes, w.node_tree.links
    nodes.clear()
    out = nodes.new('ShaderNodeOutputWorld')
    background = nodes.new('ShaderNodeBackground')
    background.inputs['Color'].default_value = (1.0, 1.0, 1.0, 1.0)
    # Radiance above the horizon only: the direction's z decides.
    coords = nodes.new('ShaderNodeTexCoord')
    split = nodes.new('ShaderNodeSeparateXYZ')
    above = nodes.new('ShaderNodeMath')
    above.operation = 'GREATER_THAN'
    above.inputs[1].default_value = 0.0
    strength = nodes.new('ShaderNodeMath')
    strength.operation = 'MULTIPLY'
    strength.inputs[1].default_value = sky
    links.new(coords.outputs['Generated'], split.inputs['Vector'])
    links.new(split.outputs['Z'], above.inputs[0])
    links.new(above.outputs['Value'], strength.inputs[0])
    links.new(strength.outputs['Value'], background.inputs['Strength'])
    links.new(background.outputs['Background'], out.inputs['Surface'])
    w.cycles.sampling_method = 'AUTOMATIC'
    return w


def build(s):
    for collection in (bpy.data.objects, bpy.data.meshes, bpy.data.materials, bpy.data.images,
                       bpy.data.worlds, bpy.data.lights, bpy.data.cameras):
        for item in list(collection):
            collection.remove(item)
    scene = bpy.context.scene
    scene.world = world(s['sky'], s['dome'])
    mats = {name: material(name, m, s['textures']) for name, m in s['materials'].items()}
    for i, (kind, mat, c) in enumerate(s['shapes']):
        if kind == 'box':
            add_mesh('box%d' % i, box_faces(c), mats[mat], False)
        elif kind in ('sphere', 'bowl'):
            add_mesh('%s%d' % (kind, i), sphere_faces(c, kind == 'bowl'), mats[mat], False)
        else:
            add_mesh('quad%d' % i, [[tuple(c[0:3]), tuple(c[3:6]), tuple(c[6:9]), tuple(c[9:12])]], mats[mat], True)
    if s['sun']:
        dx, dy, dz, e = s['sun']
        light = bpy.data.lights.new('sun', 'SUN')
        light.energy = e
        light.angle = 2.0 * math.atan(SUN_TAN_RADIUS)
        light.cycles.cast_shadow = True
        obj = bpy.data.objects.new('sun', light)
        # A sun shines along its local -z.
        from mathutils import Vector
        obj.rotation_euler = Vector((dx, dy, dz)).to_track_quat('Z', 'Y').to_euler()
        scene.collection.objects.link(obj)
    if s['fog']:
        absorption, scattering, radius = s['fog']
        fog = bpy.data.materials.new('fog')
        fog.use_nodes = True
        nodes, links = fog.node_tree.nodes, fog.node_tree.links
        nodes.clear()
        out = nodes.new('ShaderNodeOutputMaterial')
        absorb = nodes.new('ShaderNodeVolumeAbsorption')
        absorb.inputs['Color'].default_value = (0.0, 0.0, 0.0, 1.0)
        absorb.inputs['Density'].default_value = absorption
        scatter = nodes.new('ShaderNodeVolumeScatter')
        scatter.inputs['Color'].default_value = (1.0, 1.0, 1.0, 1.0)
        scatter.inputs['Density'].default_value = scattering
        scatter.inputs['Anisotropy'].default_value = 0.0
        both = nodes.new('ShaderNodeAddShader')
        links.new(absorb.outputs['Volume'], both.inputs[0])
        links.new(scatter.outputs['Volume'], both.inputs[1])
        links.new(both.outputs['Shader'], out.inputs['Volume'])
        fog.cycles.homogeneous_volume = True
        mesh = bpy.data.meshes.new('fog')
        bm = bmesh.new()
        bmesh.ops.create_uvsphere(bm, u_segments=256, v_segments=128, radius=radius)
        bm.to_mesh(mesh)
        bm.free()
        mesh.materials.append(fog)
        obj = bpy.data.objects.new('fog', mesh)
        scene.collection.objects.link(obj)
    ex, ey, ez, tx, ty, tz, fov = s['camera']
    cam = bpy.data.cameras.new('camera')
    cam.sensor_fit = 'HORIZONTAL'
    cam.angle = math.radians(fov)
    cam.clip_start = 0.001
    cam.clip_end = 1.0e5
    obj = bpy.data.objects.new('camera', cam)
    from mathutils import Vector
    obj.location = (ex, ey, ez)
    obj.rotation_euler = (Vector((tx, ty, tz)) - Vector((ex, ey, ez))).to_track_quat('-Z', 'Y').to_euler()
    scene.collection.objects.link(obj)
    scene.camera = obj

    scene.render.engine = 'CYCLES'
    scene.render.resolution_x, scene.render.resolution_y = s['size']
    scene.render.resolution_percentage = 100
    scene.render.film_transparent = False
    scene.render.image_settings.file_format = 'OPEN_EXR'
    scene.render.image_settings.color_depth = '32'
    scene.render.image_settings.color_mode = 'RGB'
    scene.render.image_settings.exr_codec = 'ZIP'
    scene.view_settings.view_transform = 'Standard'
    # The machine is shared: three threads, and the timings below are for that count.
    scene.render.threads_mode = 'FIXED'
    scene.render.threads = THREADS
    c = scene.cycles
    c.device = 'CPU'
    c.use_adaptive_sampling = False
    c.use_denoising = False
    c.pixel_filter_type = 'BOX'
    c.filter_width = 1.0
    c.max_bounces = s['depth']
    c.diffuse_bounces = s['depth']
    c.glossy_bounces = 0
    c.transmission_bounces = 0
    c.volume_bounces = 0
    c.transparent_max_bounces = 64
    c.sample_clamp_direct = 0.0
    c.sample_clamp_indirect = 0.0
    c.light_sampling_threshold = 0.0
    c.caustics_reflective = False
    c.caustics_refractive = False
    c.blur_glossy = 0.0
    c.use_animated_seed = False


def render(path, spp, seed):
    scene = bpy.context.scene
    scene.cycles.samples = spp
    scene.cycles.seed = seed
    scene.render.filepath = path
    bpy.ops.render.render(write_still=True)
    img = bpy.data.images.load(path)
    px = list(img.pixels)
    bpy.data.images.remove(img)
    return px


def rms(a, b, mask=None):
    """RMS over the three channels of the pixels of two RGBA pictures, those mask marks when
    given (0 when it marks none)."""
    total, n = 0.0, 0
    for i in range(0, len(a), 4):
        if mask is not None and not mask[i // 4]:
            continue
        for k in range(3):
            d = a[i + k] - b[i + k]
            total += d * d
            n += 1
    return math.sqrt(total / n) if n else 0.0


def edge_pixels(px, w, h):
    """The edge pixels of an RGBA picture (EDGE_STEP), as a list of booleans in its pixel order."""
    grey = [(px[4 * i] + px[4 * i + 1] + px[4 * i + 2]) / 3.0 for i in range(w * h)]
    mask = [False] * (w * h)
    for y in range(h):
        for x in range(w):
            g = grey[y * w + x]
            for dy in (-1, 0, 1):
                for dx in (-1, 0, 1):
                    xx, yy = x + dx, y + dy
                    if 0 <= xx < w and 0 <= yy < h and abs(grey[yy * w + xx] - g) > EDGE_STEP:
                        mask[y * w + x] = True
    return mask


def time_scene(s, outdir):
    load = os.getloadavg()[0]
    scratch = os.path.join(outdir, '.%s-timing.exr' % s['name'])
    times = []
    for seed in range(3):
        start = time.time()
        render(scratch, 64, 1000 + seed)
        times.append(time.time() - start)
    start = time.time()
    render(scratch, 64 + 512, 1000)
    longer = time.time() - start
    os.remove(scratch)
    marginal = max(longer - min(times), 0.0) / 512.0 * 64.0
    with open(os.path.join(outdir, s['name'] + '-timing.txt'), 'w') as f:
        f.write('# Cycles, %d bounces, wall seconds on %d threads; load average %.1f at the start\n'
                % (s['depth'], THREADS, load))
        f.write('seconds64 %.3f\nmarginal64 %.3f\nthreads %d\n' % (min(times), marginal, THREADS))


def main():
    argv = sys.argv[sys.argv.index('--') + 1:] if '--' in sys.argv else []
    global THREADS
    outdir, only, converged, seeds, timing, noise_only = HERE, None, 4096, 6, False, False
    scenes = os.path.join(HERE, 'scenes.txt')
    i = 0
    while i < len(argv):
        if argv[i] == '--only':
            only = argv[i + 1]
            i += 2
        elif argv[i] == '--converged':
            converged = int(argv[i + 1])
            i += 2
        elif argv[i] == '--scenes':
            scenes = argv[i + 1]
            i += 2
        elif argv[i] == '--seeds':
            seeds = int(argv[i + 1])
            i += 2
        elif argv[i] == '--threads':
            THREADS = int(argv[i + 1])
            i += 2
        elif argv[i] == '--noise-only':
            noise_only = True
            i += 1
        elif argv[i] == '--time':
            timing = True
            i += 1
        else:
            outdir = argv[i]
            i += 1
    os.makedirs(outdir, exist_ok=True)
    for s in parse(scenes):
        if only and s['name'] != only:
            continue
        build(s)
        if timing:
            time_scene(s, outdir)
            continue
        if noise_only:
            img = bpy.data.images.load(os.path.join(outdir, s['name'] + '.exr'))
            reference = list(img.pixels)
            bpy.data.images.remove(img)
        else:
            reference = render(os.path.join(outdir, s['name'] + '.exr'), converged, 1)
        w, h = s['size']
        edges = edge_pixels(reference, w, h)
        interior = [not e for e in edges]
        errors, edge_errors, interior_errors = [], [], []
        times = []
        for seed in range(seeds):
            scratch = os.path.join(outdir, '.%s-64spp.exr' % s['name'])
            start = time.time()
            picture = render(scratch, 64, 1000 + seed)
            times.append(time.time() - start)
            errors.append(rms(picture, reference))
            edge_errors.append(rms(picture, reference, edges))
            interior_errors.append(rms(picture, reference, interior))
            os.remove(scratch)
        with open(os.path.join(outdir, s['name'] + '-noise.txt'), 'w') as f:
            f.write('# Cycles, %d bounces: RMS error at 64 samples per pixel against the %d-sample picture\n'
                    % (s['depth'], converged))
            for seed, e in enumerate(errors):
                f.write('seed %d %.6f\n' % (1000 + seed, e))
            f.write('mean %.6f\n' % (sum(errors) / len(errors)))
            # The same error over the edge pixels and over the others (means over the seeds).
            f.write('edge_pixels %d of %d\n' % (sum(edges), w * h))
            f.write('mean_edge %.6f\n' % (sum(edge_errors) / len(edge_errors)))
            f.write('mean_interior %.6f\n' % (sum(interior_errors) / len(interior_errors)))
            # Wall seconds of one 64-sample render on THREADS threads (scene set-up included), the
            # least over the seeds.
            f.write('seconds64 %.3f threads %d\n' % (min(times), THREADS))


main()

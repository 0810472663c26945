#!/usr/bin/env python3
"""Writes the seed corpus of the kd-tree walk fuzz target (tests/fuzz/corpus/seed-*).

The format is described at the top of kd_walk_fuzz.cpp. Inputs found by fuzzing are kept
beside these under their own names (regression-*); this script does not touch them.
Run: python3 tests/fuzz/make_seeds.py
"""
import math
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def raw_sphere(r, c):
    return bytes([0]) + struct.pack("<ffff", r, *c)


def grid_sphere(r_halves, c_halves):
    return bytes([1]) + struct.pack("<bbbb", r_halves, *c_halves)


def scaled_sphere(r, c, e):
    return bytes([2]) + struct.pack("<bbbbb", r, *c, e)


def copy_sphere(index, axis, shift_halves, scale_byte):
    return bytes([3, index, axis]) + struct.pack("<bB", shift_halves, scale_byte)


def raw_ray(o, d):
    return bytes([0]) + struct.pack("<ffffff", *o, *d)


def aimed_ray(index, origin_halves, mode, offset):
    return bytes([1, index]) + struct.pack("<bbb", *origin_halves) + bytes([mode]) + struct.pack("<bbb", *offset)


def axis_ray(index, origin_halves, mode):
    return bytes([2, index]) + struct.pack("<bbb", *origin_halves) + bytes([mode])


def surface_ray(index, grid_halves, mode):
    return bytes([3, index]) + struct.pack("<bbb", *grid_halves) + bytes([mode])


def make(spheres, rays, triangles=None, triangle_rays=None):
    data = bytes([len(spheres)]) + b"".join(spheres) + bytes([len(rays)]) + b"".join(rays)
    # The triangle sections come after the rays; older seeds end before them.
    if triangles is not None:
        triangle_rays = triangle_rays or []
        data += bytes([len(triangles)]) + b"".join(triangles) + bytes([len(triangle_rays)]) + b"".join(triangle_rays)
    return data


def raw_triangle(a, b, c):
    return bytes([0]) + struct.pack("<fffffffff", *a, *b, *c)


def grid_triangle(a, b, c):
    return bytes([1]) + struct.pack("<bbbbbbbbb", *a, *b, *c)


def sphere_triangle(index, a, b, c):
    return bytes([2, index]) + struct.pack("<bbbbbbbbb", *a, *b, *c)


def neighbour_triangle(index, edge, lift):
    return bytes([3, index, edge]) + struct.pack("<bbb", *lift)


def triangle_ray(index, origin_halves, mode, w1=0, w2=0):
    return bytes([index]) + struct.pack("<bbb", *origin_halves) + bytes([mode, w1, w2])


def triangle_rays(rng, count, triangle_count):
    rays = []
    for k in range(count):
        mode = k % 4 | (16 if k % 3 == 0 else 0) | (rng.randrange(3) << 5)
        rays.append(triangle_ray(rng.randrange(triangle_count), tuple(rng.randrange(-30, 31) for _ in range(3)), mode,
                                 rng.randrange(256), rng.randrange(256)))
    return rays


def demo_cluster():
    """The demo's 37 spheres in creation order (root first, depth first)."""
    out = []

    def grow(depth, centre, size, axis, sign):
        out.append((0.75 * size, tuple(centre)))
        if depth == 0:
            return
        for i in range(3):
            if not (i == axis and sign == 1):
                c = list(centre)
                c[i] -= size
                grow(depth - 1, c, 0.5 * size, i, -1)
            if not (i == axis and sign == -1):
                c = list(centre)
                c[i] += size
                grow(depth - 1, c, 0.5 * size, i, 1)

    grow(2, [0.0, 0.0, 0.0], 2.0, -1, 0)
    return out


def mixed_rays(rng, count, sphere_count):
    rays = []
    for k in range(count):
        kind = k % 4
        idx = rng.randrange(256)
        g = tuple(rng.randrange(-40, 41) for _ in range(3))
        if kind == 0:
            o = [rng.uniform(-14, 14) for _ in range(3)]
            d = [rng.gauss(0, 1) for _ in range(3)]
            rays.append(raw_ray(o, d))
        elif kind == 1:
            rays.append(aimed_ray(idx, g, 0, tuple(rng.randrange(-20, 21) for _ in range(3))))
        elif kind == 2:
            rays.append(axis_ray(idx, g, rng.randrange(256)))
        else:
            rays.append(surface_ray(idx, g, rng.randrange(2)))
    return rays


def main():
    os.makedirs(CORPUS, exist_ok=True)
    seeds = {}
    rng = random.Random(20261215)

    # Nothing at all; spheres without rays; rays without spheres.
    seeds["empty"] = b""
    seeds["one-sphere-no-rays"] = make([grid_sphere(2, (0, 0, 0))], [])
    seeds["rays-no-spheres"] = make([], [raw_ray((0, 0, -10), (0, 0, 1)), raw_ray((1, 2, 3), (0, 0, 0))])

    # The demo cluster, given to the scene in the demo's order (reverse creation order), seen
    # from the demo camera's start and from random places.
    demo = demo_cluster()
    demo_spheres = [raw_sphere(r, c) for r, c in reversed(demo)]
    camera_rays = []
    for py in range(-3, 4):
        for px in range(-3, 4):
            camera_rays.append(raw_ray((0, 0, -10), (px * 0.05 / 6, py * 0.05 / 6, 0.066)))
    seeds["demo-camera"] = make(demo_spheres, camera_rays)
    seeds["demo-mixed"] = make(demo_spheres, mixed_rays(rng, 120, len(demo)))
    # Pole and tangent rays of the demo cluster: on the bounding planes the build splits at.
    pole = []
    for i in range(0, 37, 3):
        for mode in (0, 1 << 3, 2 << 3, 1 << 5, (1 << 3) | (2 << 5), 1, 2, 4 | 1, 4 | 2):
            pole.append(axis_ray(i, (0, 0, -30), mode))
    seeds["demo-poles-and-tangents"] = make(demo_spheres, pole)

    # The pinned boundary cases of the walk's property test.
    seeds["tangent-along-bounding-plane"] = make([raw_sphere(1.0, (0, 0, 0))], [raw_ray((-1, -5, 0), (0, 1, 0))])
    seeds["pole-hit-rounded-back"] = make(
        [raw_sphere(float.fromhex("0x1.9270dp+0"), (float.fromhex("0x1.db5d4p+0"), float.fromhex("0x1.13714p+2"), float.fromhex("0x1.b8a9p+2")))],
        [raw_ray((float.fromhex("0x1.db5d4p+0"), float.fromhex("0x1.13714p+2"), float.fromhex("0x1.58e02p+4")), (0, 0, -1))])
    seeds["equal-distances"] = make([raw_sphere(1, (0, 0, 0)), raw_sphere(1, (0, 2, 0))], [raw_ray((0, 1, -5), (0, 0, 1))])
    seeds["far-origin-formula-rounding"] = make(
        [raw_sphere(1, (4, 2, 4))],
        [raw_ray((float.fromhex("0x1.091236p+39"), -float.fromhex("0x1.7d0a1p+39"), -float.fromhex("0x1.29eac8p+36")),
                 (-float.fromhex("0x1.2372e2p-1"), float.fromhex("0x1.a2f504p-1"), float.fromhex("0x1.479034p-4")))])

    # Coincident, nested and touching spheres.
    seeds["coincident"] = make([grid_sphere(2, (0, 0, 0))] + [copy_sphere(0, 0, 0, 0)] * 5, mixed_rays(rng, 40, 6))
    seeds["nested"] = make([grid_sphere(8, (0, 0, 0))] + [copy_sphere(0, 1, 0, 16 * k) for k in range(1, 6)],
                           mixed_rays(rng, 40, 6))
    touching = [grid_sphere(1, (2 * x, 2 * y, 0)) for x in range(-3, 4) for y in range(-3, 4)]
    seeds["touching-grid"] = make(touching, mixed_rays(rng, 80, len(touching)))
    seeds["touching-grid-axis-rays"] = make(touching, [axis_ray(i, (0, 0, -20), m) for i in range(0, 49, 4) for m in (0, 8, 16, 32, 64)])

    # Extreme scales: tiny, huge, and both in one scene.
    seeds["tiny"] = make([scaled_sphere(rng.randrange(1, 9), tuple(rng.randrange(-8, 9) for _ in range(3)), -120) for _ in range(12)],
                         [aimed_ray(i, (0, 0, 0), 0, (0, 0, 0)) for i in range(12)] + mixed_rays(rng, 20, 12))
    seeds["huge"] = make([scaled_sphere(rng.randrange(1, 9), tuple(rng.randrange(-8, 9) for _ in range(3)), 110) for _ in range(8)],
                         [aimed_ray(i, (0, 0, 0), 0, (0, 0, 0)) for i in range(8)] + mixed_rays(rng, 20, 8))
    seeds["tiny-beside-huge"] = make([scaled_sphere(1, (0, 0, 0), -100), scaled_sphere(4, (8, 0, 0), 60), grid_sphere(2, (4, 4, 4))],
                                     mixed_rays(rng, 40, 3))
    seeds["near-max-float"] = make([raw_sphere(3e38, (0, 0, 0)), raw_sphere(1e38, (2e38, 0, 0)), raw_sphere(1.0, (-3e38, 0, 0))],
                                   [raw_ray((0, 0, -3e38), (0, 0, 1)), raw_ray((-3.3e38, 0, 0), (1, 0, 0)), raw_ray((0, 0, 0), (1, 1, 1))])
    seeds["beyond-unbounded"] = make([raw_sphere(1e37, (9e37, 0, 0)), raw_sphere(1.0, (0, 0, 0))],
                                     [raw_ray((0, 0, 0), (1, 0, 0)), raw_ray((2e38, 0, 0), (-1, 0, 0)), raw_ray((9e37, 5e37, 0), (0, -1, 0))])

    # Hostile rays: zero and denormal directions, long and short directions, far origins.
    base = [grid_sphere(2, (0, 0, 0)), grid_sphere(1, (3, 0, 0)), grid_sphere(3, (-4, 2, 1))]
    seeds["hostile-rays"] = make(base, [
        raw_ray((0, 0, -5), (0, 0, 0)),
        raw_ray((0, 0, -5), (0, 0, 1e-45)),
        raw_ray((0, 0, -5), (1e-40, 1e-40, 1e-40)),
        raw_ray((0, 0, -5), (0, 0, 1e30)),
        raw_ray((0, 0, -5), (-0.0, -0.0, 1)),
        raw_ray((1e38, 1e38, 1e38), (-1, -1, -1)),
        raw_ray((-3e38, 0, 0), (1, 0, 0)),
        raw_ray((0, 0, 0), (1, 0, 0)),
        raw_ray((1, 0, 0), (0, 1, 0)),
        raw_ray((1, 0, 0), (0, 0, 1)),
    ])

    # Random sets of the property test's kinds, and a few larger ones.
    for n, count in ((1, 5), (2, 12), (3, 30)):
        spheres = [raw_sphere(rng.uniform(0.2, 2.7), [rng.uniform(-10, 10) for _ in range(3)]) for _ in range(count)]
        seeds["scattered-%d" % n] = make(spheres, mixed_rays(rng, 60, count))
    for n, count in ((1, 6), (2, 9)):
        spheres = [grid_sphere(rng.randrange(1, 5), tuple(rng.randrange(-8, 9, 2) for _ in range(3))) for _ in range(count)]
        seeds["grid-%d" % n] = make(spheres, mixed_rays(rng, 60, count))
    for n, count in ((1, 3), (2, 5)):
        spheres = [raw_sphere(rng.uniform(0.5, 2), [rng.uniform(-2, 2) for _ in range(3)]) for _ in range(count)]
        seeds["clump-%d" % n] = make(spheres, mixed_rays(rng, 60, count))
    spheres = [raw_sphere(rng.uniform(0.05, 0.4), [rng.uniform(-30, 30) for _ in range(3)]) for _ in range(80)]
    seeds["sparse-80"] = make(spheres, mixed_rays(rng, 100, 80))

    # Triangles: a flat grid of shared vertices on integer halves (rays straight down its
    # vertices and edges, where the edge functions are exactly 0), a closed fan of neighbours,
    # triangles on spheres with the spheres' rays, and raw corners of all scales.
    flat = []
    for x in range(-4, 4):
        for z in range(-4, 4):
            a, b, c, d = (2 * x, 0, 2 * z), (2 * x + 2, 0, 2 * z), (2 * x + 2, 0, 2 * z + 2), (2 * x, 0, 2 * z + 2)
            flat += [grid_triangle(a, c, b), grid_triangle(a, d, c)]
    down = [triangle_ray(i, (i % 7 - 3, 20, i % 5 - 2), m | 16 | (1 << 5)) for i in range(0, 128, 3) for m in (0, 1, 2)]
    seeds["triangles-flat-grid"] = make([], [], flat, down + triangle_rays(rng, 60, len(flat)))
    fan = [grid_triangle((0, 0, 0), (4, 0, 0), (0, 4, 2))]
    fan += [neighbour_triangle(rng.randrange(k + 1), rng.randrange(3), tuple(rng.randrange(-6, 7) for _ in range(3)))
            for k in range(40)]
    seeds["triangles-neighbours"] = make([], [], fan, triangle_rays(rng, 120, len(fan)))
    balls = [grid_sphere(4, (0, 0, 0)), grid_sphere(2, (6, 2, 0))]
    on_balls = [sphere_triangle(k % 2, *[tuple(rng.randrange(-100, 101) for _ in range(3)) for _ in range(3)]) for k in range(24)]
    seeds["triangles-on-spheres"] = make(balls, mixed_rays(rng, 40, 2), on_balls, triangle_rays(rng, 60, len(on_balls)))
    raw = [raw_triangle(*[[rng.uniform(-1, 1) * 10 ** rng.randrange(-30, 31) for _ in range(3)] for _ in range(3)]) for _ in range(12)]
    raw += [raw_triangle((0, 0, 0), (1e38, 0, 0), (0, 3e38, 0)), raw_triangle((1, 1, 1), (1, 1, 1), (2, 2, 2))]
    seeds["triangles-raw"] = make(base, mixed_rays(rng, 30, 3), raw, triangle_rays(rng, 40, len(raw)))

    for name, data in seeds.items():
        with open(os.path.join(CORPUS, "seed-" + name), "wb") as f:
            f.write(data)
    print("%d seeds written to %s" % (len(seeds), CORPUS))


if __name__ == "__main__":
    main()

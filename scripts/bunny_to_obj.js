// Writes the Stanford bunny of the npm package `bunny` (1,839 vertices, 3,674 triangles, no
// normals) as a Wavefront OBJ on standard output. Run by scripts/setup.sh with NODE_PATH set
// to where it installed the package; its output is not kept in the repository.
'use strict';
const bunny = require('bunny');
const lines = ['# The Stanford bunny, from the npm package bunny (public domain).'];
for (const p of bunny.positions) lines.push('v ' + p.join(' '));
// The package numbers vertices from 0; OBJ from 1.
for (const c of bunny.cells) lines.push('f ' + c.map((i) => i + 1).join(' '));
process.stdout.write(lines.join('\n') + '\n');

#!/usr/bin/env node
// Stands in for dbus-send talking to a Plasma shell: takes only the call to
// org.kde.PlasmaShell.evaluateScript, runs the script against three desktops shaped like
// Plasma's scripting objects, and records in plasma.json, beside itself, the plug-in and the
// configuration each desktop ended with.
'use strict';
const fs = require('fs');
const path = require('path');

const args = process.argv.slice(2);
const call = ['--session', '--print-reply', '--dest=org.kde.plasmashell', '/PlasmaShell',
              'org.kde.PlasmaShell.evaluateScript'];
const last = args[call.length] || '';
if (args.length !== call.length + 1 || call.some((a, i) => args[i] !== a) || !last.startsWith('string:')) {
    process.stderr.write('Error org.freedesktop.DBus.Error.UnknownMethod: ' + args.join(' ') + '\n');
    process.exit(1);
}

function desktop(screen) {
    const d = {screen, wallpaperPlugin: 'org.kde.color', config: {}};
    let group = [];
    Object.defineProperty(d, 'currentConfigGroup', {
        get: () => group.slice(),
        set: (g) => { group = Array.from(g, String); },
    });
    // Writes into the group chosen last, as Plasma does.
    d.writeConfig = (key, value) => {
        const name = group.join('/');
        d.config[name] = Object.assign(d.config[name] || {}, {[key]: String(value)});
    };
    return d;
}

const all = [desktop(0), desktop(1), desktop(2)];
try {
    // Not strict, and with desktops() in scope, as Plasma runs its scripts.
    new Function('desktops', last.slice('string:'.length))(() => all.slice());
} catch (e) {
    process.stderr.write('Error org.kde.PlasmaShell.Error: ' + e + '\n');
    process.exit(1);
}
const record = all.map(d => ({screen: d.screen, wallpaperPlugin: d.wallpaperPlugin, config: d.config}));
fs.writeFileSync(path.join(path.dirname(process.argv[1]), 'plasma.json'), JSON.stringify(record));
process.stdout.write('method return time=0 sender=:1.7 -> destination=:1.9 serial=4 reply_serial=2\n   string ""\n');

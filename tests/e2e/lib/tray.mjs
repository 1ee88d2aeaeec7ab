// The program's tray icon in trayer (the small XEmbed tray Debian ships), and
// its menu as the accessibility bus shows it: open it with a click, pick an
// item with the keyboard.
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import { ROOT, waitFor, parseGeometry } from './desktop.mjs';

const MENU_ITEMS = path.join(ROOT, 'tests', 'e2e', 'lib', 'menu_items.py');
// The items of the tray menu, in order (separators left out).
export const TRAY_ITEMS = ['打开Tovik', '截图', '录屏', '带壳截图', '快捷键设置', '开机自启动（已开启）', 'Tovik官网', 'VorrelAI',
  'QuentaAI', '关于', '退出'];

export class Tray {
  constructor(desktop) { this.d = desktop; }

  // Starts trayer on the desktop, at the top right; resolves once its panel is there.
  async start() {
    this.d.procs.push(spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24'],
      { env: this.d.env, stdio: 'ignore' }));
    await waitFor('the tray', () => this.panel());
    return this;
  }

  // The tray's panel window; the icon fills it once embedded.
  panel() {
    const id = this.d.xTry('xdotool', ['search', '--name', '^panel$']).split('\n').filter(Boolean)[0];
    return id ? { id, ...parseGeometry(this.d.xTry('xdotool', ['getwindowgeometry', '--shell', id])) } : null;
  }

  // What the program's menus show.
  menuItems() {
    const r = spawnSync('/usr/bin/python3', [MENU_ITEMS, String(this.d.app.pid)], { env: this.d.env, encoding: 'utf8', timeout: 10000 });
    return r.status === 0 ? JSON.parse(r.stdout) : [];
  }

  shownItems() { return this.menuItems().filter((i) => i.showing); }

  async openMenu() {
    const p = await waitFor('the icon in the tray', () => { const g = this.panel(); return g && g.WIDTH >= 16 ? g : null; });
    this.d.x('xdotool', ['mousemove', String(p.X + Math.floor(p.WIDTH / 2)), String(p.Y + Math.floor(p.HEIGHT / 2)), 'click', '1']);
    return waitFor('the tray menu', () => { const s = this.shownItems(); return s.length >= TRAY_ITEMS.length ? s : null; });
  }

  async closeMenu() {
    this.d.x('xdotool', ['key', 'Escape']);
    await waitFor('the menu to close', () => this.shownItems().length === 0);
  }

  // Opens the menu and picks the item `downs` presses of Down away from the top.
  async pick(downs) {
    await this.openMenu();
    for (let i = 0; i < downs; i++) this.d.x('xdotool', ['key', 'Down']);
    this.d.x('xdotool', ['key', 'Return']);
    await waitFor('the menu to close', () => this.shownItems().length === 0);
  }
}

// The accessibility bus gives a key equivalent as "<mnemonic>;<path>;<Shift><Super>z";
// GTK's accelerator label writes it "Shift+Super+Z".
export const shownAs = (binding) => {
  const accel = binding.split(';').at(-1) ?? '';
  const mods = [...accel.matchAll(/<(\w+)>/g)].map((m) => m[1]);
  const key = accel.replace(/<\w+>/g, '');
  return [...mods, key.length === 1 ? key.toUpperCase() : key].join('+');
};

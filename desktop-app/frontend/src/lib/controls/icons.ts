// The icon set: line drawings on a 24 x 24 grid, stroked in the current
// colour with round caps and joins. Each icon is a list of path data.

const circle = (cx: number, cy: number, r: number) =>
  `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`;
const rect = (x: number, y: number, w: number, h: number, r = 0) =>
  r === 0
    ? `M${x} ${y}h${w}v${h}h${-w}z`
    : `M${x + r} ${y}h${w - 2 * r}a${r} ${r} 0 0 1 ${r} ${r}v${h - 2 * r}a${r} ${r} 0 0 1 ${-r} ${r}h${-(w - 2 * r)}a${r} ${r} 0 0 1 ${-r} ${-r}v${-(h - 2 * r)}a${r} ${r} 0 0 1 ${r} ${-r}z`;

const bubble = 'M21 12a8 8 0 0 1-11.6 7.1L4 20l1-4.6A8 8 0 1 1 21 12z';
const bell = ['M6 16v-5a6 6 0 0 1 12 0v5l2 2H4z', 'M10 20a2 2 0 0 0 4 0'];
const pin = ['M9 3h6l-1 6 4 4H6l4-4z', 'M12 13v8'];
const eye = ['M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12z', circle(12, 12, 3)];
const slash = 'M3 3l18 18';
const person = (cx: number) => [circle(cx, 8, 4), `M${cx - 8} 21a8 8 0 0 1 16 0`];

export const icons: Record<string, string[]> = {
  keyboard: [rect(2, 6, 20, 12, 2), 'M6 10h.01M10 10h.01M14 10h.01M18 10h.01M7 14h10'],
  chat: [bubble],
  compass: [circle(12, 12, 9), 'M15.5 8.5l-2 5-5 2 2-5z'],
  bell,
  'bell-off': [...bell, slash],
  bookmark: ['M6 3h12v18l-6-4-6 4z'],
  users: [
    circle(9, 8, 3.5),
    'M2.5 20a6.5 6.5 0 0 1 13 0',
    'M16 4.5a3.5 3.5 0 0 1 0 7',
    'M18 14.5a6.5 6.5 0 0 1 3.5 5.5',
  ],
  user: person(12),
  'user-plus': [...person(10), 'M19 8v6M16 11h6'],
  'user-x': [...person(10), 'M17 9l4 4M21 9l-4 4'],
  settings: [
    circle(12, 12, 3),
    circle(12, 12, 7),
    'M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9L7 7M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1',
  ],
  search: [circle(11, 11, 7), 'M20 20l-4-4'],
  plus: ['M12 5v14M5 12h14'],
  compose: [
    'M12 4H5a1 1 0 0 0-1 1v14a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-7',
    'M18.5 2.5a2.1 2.1 0 0 1 3 3L12 15l-4 1 1-4z',
  ],
  x: ['M6 6l12 12M18 6L6 18'],
  more: [circle(5, 12, 1), circle(12, 12, 1), circle(19, 12, 1)],
  'smile-plus': [
    circle(11, 13, 8),
    'M8 15a4 4 0 0 0 6 0M8.5 11h.01M13.5 11h.01',
    'M19 2v5M16.5 4.5h5',
  ],
  smile: [circle(12, 12, 9), 'M8 14a5 5 0 0 0 8 0M9 9h.01M15 9h.01'],
  paperclip: ['M21 11l-8.5 8.5a5 5 0 0 1-7-7L14 4a3.5 3.5 0 0 1 5 5l-8.5 8.5a2 2 0 0 1-3-3L15 7'],
  send: ['M22 2L11 13', 'M22 2l-7 20-4-9-9-4z'],
  sparkles: [
    'M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8z',
    'M19 15l.8 2.2L22 18l-2.2.8L19 21l-.8-2.2L16 18l2.2-.8z',
  ],
  thread: ['M20 12a8 8 0 0 1-11.6 7.1L3 20l1-4.6A8 8 0 1 1 20 12z', 'M8 10h8M8 14h5'],
  threads: [
    'M15 9a6 6 0 0 1-8.7 5.3L3 15l.7-3.3A6 6 0 1 1 15 9z',
    'M17.5 8.5a6 6 0 0 1 2.8 9.2L21 21l-3.3-.7A6 6 0 0 1 10 18',
    'M6 8h5M6 11h3',
  ],
  pin,
  'pin-off': [...pin, slash],
  trash: ['M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v6M14 11v6'],
  flag: ['M5 21V4M5 4h11l-2 4 2 4H5'],
  copy: [rect(8, 8, 12, 12, 2), 'M16 8V5a1 1 0 0 0-1-1H5a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h3'],
  link: [
    'M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1',
    'M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1',
  ],
  image: [rect(3, 4, 18, 16, 2), circle(9, 9, 1.5), 'M21 16l-5-5-9 9'],
  file: ['M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z', 'M14 3v5h5'],
  video: [rect(2, 6, 14, 12, 2), 'M16 10l6-3v10l-6-3'],
  music: ['M9 18V5l12-2v13', circle(6, 18, 3), circle(18, 16, 3)],
  external: ['M14 4h6v6M20 4l-9 9', 'M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5'],
  download: ['M12 4v12M7 11l5 5 5-5M4 20h16'],
  check: ['M5 12.5l4.5 4.5L19 7'],
  'check-all': ['M1.5 12.5L6 17l9.5-10', 'M11 16l1 1 9.5-10'],
  'chevron-down': ['M6 9l6 6 6-6'],
  'chevron-right': ['M9 6l6 6-6 6'],
  'chevron-left': ['M15 6l-6 6 6 6'],
  'arrow-left': ['M19 12H5M11 6l-6 6 6 6'],
  'arrow-down': ['M12 5v14M6 13l6 6 6-6'],
  logout: ['M9 21H5a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h4', 'M16 17l5-5-5-5M21 12H9'],
  login: ['M15 3h4a1 1 0 0 1 1 1v16a1 1 0 0 1-1 1h-4', 'M10 17l5-5-5-5M15 12H3'],
  lock: [rect(4, 11, 16, 10, 2), 'M8 11V7a4 4 0 0 1 8 0v4'],
  shield: ['M12 2l8 3v6c0 5-3.5 9.5-8 11-4.5-1.5-8-6-8-11V5z'],
  monitor: [rect(2, 3, 20, 14, 2), 'M8 21h8M12 17v4'],
  phone: [rect(6, 2, 12, 20, 2), 'M11 18h2'],
  bot: [rect(4, 8, 16, 12, 3), 'M12 8V5', circle(12, 4, 1), 'M9 13h.01M15 13h.01M9.5 16.5h5'],
  at: [circle(12, 12, 4), 'M16 8v5a3 3 0 0 0 6 0v-1a10 10 0 1 0-4 8'],
  heart: ['M12 20s-8-4.5-8-10.5A4.5 4.5 0 0 1 12 7a4.5 4.5 0 0 1 8 2.5C20 15.5 12 20 12 20z'],
  eye,
  'eye-off': [...eye, slash],
  refresh: ['M20 11a8 8 0 0 0-14.9-3M4 4v4h4', 'M4 13a8 8 0 0 0 14.9 3M20 20v-4h-4'],
  archive: [rect(3, 4, 18, 4, 1), 'M5 8v11a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V8M10 12h4'],
  restore: ['M3 12a9 9 0 1 0 3-6.7L3 8', 'M3 3v5h5', 'M12 7v5l3 2'],
  tag: ['M3 12V4a1 1 0 0 1 1-1h8l9 9-9 9z', circle(7.5, 7.5, 1.5)],
  globe: [circle(12, 12, 9), 'M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18'],
  mail: [rect(3, 5, 18, 14, 2), 'M3 7l9 6 9-6'],
  key: [circle(7.5, 15.5, 4.5), 'M11 12l9-9M17 6l3 3M15 8l2 2'],
  sun: [
    circle(12, 12, 4),
    'M12 2v2M12 20v2M2 12h2M20 12h2M4.9 4.9l1.4 1.4M17.7 17.7l1.4 1.4M4.9 19.1l1.4-1.4M17.7 6.3l1.4-1.4',
  ],
  moon: ['M20 14.5A8 8 0 0 1 9.5 4 8 8 0 1 0 20 14.5z'],
  info: [circle(12, 12, 9), 'M12 11v5M12 8h.01'],
  alert: ['M12 3L2 20h20z', 'M12 10v4M12 17h.01'],
  'wifi-off': [
    slash,
    'M8.5 16.5a5 5 0 0 1 7 0M5 12.5a10 10 0 0 1 4.5-2.4M14.5 10a10 10 0 0 1 4.5 2.5M2 8.5a15 15 0 0 1 4-2.3M11 5a15 15 0 0 1 11 3.5M12 20h.01',
  ],
  poll: ['M5 20V10M12 20V4M19 20v-7'],
  ticket: [
    'M3 8a1 1 0 0 1 1-1h16a1 1 0 0 1 1 1v2.5a2 2 0 0 0 0 3V16a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1v-2.5a2 2 0 0 0 0-3z',
    'M14 7v2M14 11v2M14 15v2',
  ],
  rss: ['M5 11a8 8 0 0 1 8 8M5 5a14 14 0 0 1 14 14', circle(6, 18, 1)],
  ban: [circle(12, 12, 9), 'M5.6 5.6l12.8 12.8'],
  help: [circle(12, 12, 9), 'M9.5 9a2.5 2.5 0 0 1 5 .5c0 1.7-2.5 2-2.5 3.5M12 17h.01'],
  inbox: ['M3 13l3-8h12l3 8v6a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z', 'M3 13h5l1 3h6l1-3h5'],
  clock: [circle(12, 12, 9), 'M12 7v5l3 2'],
  hash: ['M5 9h15M4 15h15M10 3L8 21M16 3l-2 18'],
  note: [
    'M5 3h10l5 5v12a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1z',
    'M15 3v5h5',
    'M8 12h8M8 16h5',
  ],
  palette: [
    'M12 3a9 9 0 0 0 0 18c1 0 1.5-.7 1.5-1.5 0-.4-.2-.8-.4-1.1-.3-.3-.4-.7-.4-1.1 0-.8.7-1.5 1.5-1.5H16a5 5 0 0 0 5-5c0-4.1-4-7.8-9-7.8z',
    circle(7.5, 11, 1),
    circle(10, 7, 1),
    circle(15, 7.5, 1),
  ],
  'thumbs-up': [
    'M7 10v11H4a1 1 0 0 1-1-1v-9a1 1 0 0 1 1-1z',
    'M7 10l4-7a2.5 2.5 0 0 1 2.5 3L13 9h5.5a2 2 0 0 1 2 2.3l-1.3 8a2 2 0 0 1-2 1.7H7',
  ],
  layers: ['M12 3l9 5-9 5-9-5z', 'M3 12.5l9 5 9-5', 'M3 17l9 5 9-5'],
  sliders: [
    'M4 6h10M18 6h2M4 12h4M12 12h8M4 18h12M20 18h0',
    circle(16, 6, 2),
    circle(10, 12, 2),
    circle(18, 18, 2),
  ],
  newspaper: [
    'M4 5h13v14a2 2 0 0 0 2 2H6a2 2 0 0 1-2-2z',
    'M17 9h3v10a2 2 0 0 1-2 2',
    'M8 9h5M8 13h5M8 17h3',
  ],
  crown: ['M3 8l4.5 4L12 5l4.5 7L21 8l-2 11H5z'],
  edit: ['M16.5 3.5a2.1 2.1 0 0 1 3 3L8 18l-4 1 1-4z', 'M14 6l3 3'],
  play: ['M7 4l13 8-13 8z'],
  command: ['M9 6a3 3 0 1 0-3 3h12a3 3 0 1 0-3-3v12a3 3 0 1 0 3-3H6a3 3 0 1 0 3 3z'],
  'message-plus': [bubble, 'M13 8v8M9 12h8'],
};

export const iconNames = Object.keys(icons);

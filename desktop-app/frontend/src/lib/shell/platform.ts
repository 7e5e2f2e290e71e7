// The keyboard modifier of the platform: Command on a Mac, Control elsewhere.

export function isMacPlatform(
  platform: string = typeof navigator !== 'undefined' ? navigator.platform : '',
): boolean {
  return platform.includes('Mac');
}

/** How shortcut hints show the modifier: "⌘" on a Mac, "Ctrl+" elsewhere. */
export function modifierSign(mac: boolean = isMacPlatform()): string {
  return mac ? '⌘' : 'Ctrl+';
}

/** Marks the document with the platform, once when the page starts. */
export function applyPlatform(root: HTMLElement = document.documentElement): void {
  root.setAttribute('data-platform', isMacPlatform() ? 'mac' : 'other');
}

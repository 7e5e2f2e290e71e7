// The natural sizes of the pictures shown in messages, by URL. A row of a
// long history is mounted again each time it scrolls back into view; a
// picture whose size is known keeps its box from the start instead of
// growing once it has loaded, so nothing around it moves. Attachments carry
// no dimensions, so a picture's first showing still has to load to learn it.

const keptAtMost = 1000;
const sizes = new Map<string, { width: number; height: number }>();

/** The natural size of a picture seen before, if any. */
export function pictureSize(url: string): { width: number; height: number } | undefined {
  return sizes.get(url);
}

/** Remembers a loaded picture's natural size (the newest 1,000 are kept). */
export function rememberPicture(url: string, image: HTMLImageElement): void {
  if (image.naturalWidth <= 0 || image.naturalHeight <= 0) return;
  sizes.delete(url);
  sizes.set(url, { width: image.naturalWidth, height: image.naturalHeight });
  if (sizes.size > keptAtMost) sizes.delete(sizes.keys().next().value as string);
}

/**
 * The box of a single picture of a known size, as the picture itself takes
 * it once loaded: its natural size, no wider than its column and no higher
 * than `maxHeight`, in its own proportions.
 */
export function pictureBox(
  size: { width: number; height: number } | undefined,
  maxHeight: number,
): string {
  if (!size) return '';
  const { width, height } = size;
  return `width: min(100%, ${width}px, ${(maxHeight * width) / height}px); aspect-ratio: ${width} / ${height}; height: auto;`;
}

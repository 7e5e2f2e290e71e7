// Values a message row derives from its record.
import type { Attachment, Message } from '../bridge/types';
import { displayKey, displayMode, type DisplayMode, type MessageDisplay } from '../util/display';

const badges: Record<string, string> = { bot: 'BOT', rss: 'RSS', ai: 'AI' };

export function senderBadge(senderKind: string): string {
  return badges[senderKind] ?? '';
}

// Each character on its own: the joiner and variation selector join nothing here.
// eslint-disable-next-line no-misleading-character-class
const jumboPattern = /^[\p{Extended_Pictographic}\p{Emoji_Component}\u200d\ufe0f\s]+$/u;

/** Whether a text is a few emoji only, drawn large. */
export function isJumbo(content: string): boolean {
  return (
    content !== '' &&
    content.length <= 12 &&
    content.trim() !== '' &&
    jumboPattern.test(content) &&
    !/^[\d#*\s]+$/.test(content)
  );
}

/** Whether the reader may switch the message between formatted and plain text. */
export function isSwitchable(message: Message): boolean {
  return (
    !message.deleted &&
    !message.system &&
    message.content !== '' &&
    ['', 'TX', 'MD'].includes(message.contentType)
  );
}

/** How the reader's display preferences show a message's text in a row of the history or of a thread. */
export function rowMode(display: MessageDisplay, message: Message, reply: boolean): DisplayMode {
  return displayMode(
    display,
    displayKey(message.chatId, message.id, reply),
    message.contentType || 'TX',
  );
}

export function splitFiles(files: readonly Attachment[]): {
  images: Attachment[];
  others: Attachment[];
} {
  const images: Attachment[] = [];
  const others: Attachment[] = [];
  for (const file of files) {
    if (file.kind === 'image' && file.url !== '' && file.mime !== 'image/svg+xml')
      images.push(file);
    else others.push(file);
  }
  return { images, others };
}

// The controls that reorder text: embeddings, overrides, isolates and the
// direction marks.
const bidiControls = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/gu;

/**
 * A file name as it is shown: without the controls that would reorder it
 * (`invoice\u202efdp.exe` shows as "invoicefdp.exe", not "invoiceexe.pdf").
 */
export function shownName(name: string): string {
  return name.replace(bidiControls, '');
}

const extensions: Record<string, readonly string[]> = {
  video: ['mp4', 'm4v', 'mov', 'webm', 'mkv', 'avi', 'ogv', '3gp'],
  music: ['mp3', 'm4a', 'aac', 'ogg', 'oga', 'opus', 'wav', 'flac', 'weba'],
  image: ['jpg', 'jpeg', 'png', 'gif', 'webp', 'avif', 'heic', 'heif', 'bmp', 'svg', 'tif', 'tiff'],
};

/**
 * The icon of an attachment: its declared type's only when the name's real
 * extension is one of that type too, since the sender declares the type.
 */
export function fileIcon(file: Attachment): string {
  const mime = file.mime.toLowerCase();
  let icon = 'file';
  if (file.kind === 'video' || mime.startsWith('video/')) icon = 'video';
  else if (file.kind === 'audio' || mime.startsWith('audio/')) icon = 'music';
  else if (file.kind === 'image' || mime.startsWith('image/')) icon = 'image';
  if (icon === 'file') return icon;
  const name = shownName(file.name).trim().toLowerCase();
  const dot = name.lastIndexOf('.');
  const extension = dot >= 0 ? name.slice(dot + 1) : '';
  return extensions[icon].includes(extension) ? icon : 'file';
}

/** Size and upper-cased MIME subtype, as in "2048 · PDF"; "File" when both are missing. */
export function fileMeta(file: Attachment): string {
  const subtype = file.mime.includes('/')
    ? file.mime.slice(file.mime.indexOf('/') + 1).toUpperCase()
    : file.mime.toUpperCase();
  const parts = [file.size, subtype].filter((part) => part !== '');
  return parts.length > 0 ? parts.join(' · ') : 'File';
}

export function attachmentLine(count: number): string {
  return `${count} attachment${count > 1 ? 's' : ''} · reload to view`;
}

/** The cover ratio of a single link preview: between 1 and 2.5, 1.91 when unknown. */
export function coverRatio(imageRatio: number | null | undefined): number {
  const ratio = imageRatio && Number.isFinite(imageRatio) && imageRatio > 0 ? imageRatio : 1.91;
  return Math.min(2.5, Math.max(1, ratio));
}

// What the composer accepts as an attachment, and how a file is read for upload.

export const maxStagedFiles = 10;
/** A ZIP must be smaller than this (the backend's own ZIP limit is one byte less). */
export const zipBytesBelow = 50000000;
export const maxFileBytes = 20971520;

export const fileLimitText =
  'Choose up to 10 non-empty files: ZIPs below 50 MB, other files up to 20 MiB';

/** The type that is sent: a typeless or generic file named ".zip" counts as a ZIP. */
export function effectiveType(file: File): string {
  if (
    (file.type === '' || file.type === 'application/octet-stream') &&
    file.name.toLowerCase().endsWith('.zip')
  ) {
    return 'application/zip';
  }
  return file.type;
}

function isZip(type: string): boolean {
  return type === 'application/zip' || type === 'application/x-zip-compressed';
}

export function acceptable(file: File): boolean {
  if (file.size <= 0) return false;
  return isZip(effectiveType(file)) ? file.size < zipBytesBelow : file.size <= maxFileBytes;
}

/** Whether these files may join the staged ones: all of them, or none. */
export function canStage(stagedCount: number, files: File[]): boolean {
  return stagedCount + files.length <= maxStagedFiles && files.every(acceptable);
}

export function sizeLabel(bytes: number): string {
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

export function isImage(file: File): boolean {
  return file.type.startsWith('image/');
}

/** The file's content as base64 text (the data URL's payload). */
export function readBase64(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.onabort = () => reject(new Error('read aborted'));
    reader.onload = () => {
      const url = typeof reader.result === 'string' ? reader.result : '';
      const comma = url.indexOf(',');
      if (!url.startsWith('data:') || comma < 0) reject(new Error('not a data URL'));
      else resolve(url.slice(comma + 1));
    };
    reader.readAsDataURL(file);
  });
}

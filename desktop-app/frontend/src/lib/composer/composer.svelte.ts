// The composer's state and its asynchronous flows (sending, the file batch,
// rewriting, mention loads). The component owns the DOM and hands edits, caret
// moves and key presses to it.
//
// Every request carries a token of the generation, key and revision at its
// start. An answer for another key or a destroyed composer is dropped; an
// answer that arrives after the user edited the text (or during an IME
// composition) neither clears nor replaces the text.
import * as api from '../bridge';
import type { Attachment, Profile, WorkspaceRow } from '../bridge/types';
import type { AppStore } from '../store/appStore.svelte';
import { errorText } from '../util/errors';
import {
  counterFromBytes,
  insertMention,
  isBlank,
  matchingCandidates,
  maxMessageBytes,
  mentionAt,
  trimSpace,
  usableCandidates,
  utf8Length,
  type MentionQuery,
} from './draftText';
import { canStage, effectiveType, fileLimitText, isImage, readBase64 } from './stagedFiles';

export const tooLongText = 'Message content exceeds 40000 UTF-8 bytes';
export const unreadableText = 'Could not read the selected file';
export const incompleteUploadText = 'Upload response was incomplete';
export const uncertainText =
  'Delivery is uncertain. Check the conversation before sending again. Automatic resend is disabled.';
export const mentionLoadText = 'Could not load mention suggestions';

export type Panel = 'none' | 'gallery' | 'emoji';

/** What the owner passes, read afresh at each use. */
export interface ComposerOwner {
  key: string;
  chatId: string;
  onsend: (text: string) => Promise<void>;
  ondraft?: (text: string) => void;
  ontyping?: () => void;
  onfiles?: (text: string, fileIds: string[]) => Promise<void>;
}

/** Hooks into the component's editor. */
export interface EditorHooks {
  focus(): void;
  /** Puts the caret at this offset once the editor shows the new text. */
  placeCaret(at: number): void;
}

export interface StagedFile {
  id: number;
  file: File;
  preview: string;
  attachment: Attachment | null;
}

interface Token {
  generation: number;
  key: string;
  revision: number;
}

interface Suggestion {
  text: string;
  token: Token;
}

/** Thrown inside the batch so the send flow can tell "stop quietly" from a failure. */
class Stopped extends Error {}

function pageLanguage(): string {
  return (typeof document !== 'undefined' && document.documentElement.lang) || 'en';
}

export class ComposerModel {
  text = $state('');
  sending = $state(false);
  polishing = $state(false);
  error = $state('');
  suggestion = $state.raw<Suggestion | null>(null);
  staged = $state<StagedFile[]>([]);
  frozen = $state(false);
  panel = $state<Panel>('none');
  composing = $state(false);

  // Mention state.
  caret = $state(0);
  selectionEnd = $state(0);
  focused = $state(false);
  dismissed = $state(false);
  candidates = $state.raw<WorkspaceRow[]>([]);
  mentionCursor = '';
  mentionMore = $state(false);
  mentionLoading = $state(false);
  mentionError = $state('');
  active = $state(0);

  trimmed = $derived(trimSpace(this.text));
  bytes = $derived(utf8Length(this.trimmed));
  counter = $derived(this.bytes > counterFromBytes ? maxMessageBytes - this.bytes : null);
  sendable = $derived(this.trimmed !== '' || this.staged.length > 0);
  mention: MentionQuery | null = $derived.by(() => {
    if (!this.focused || this.composing || this.dismissed || !this.owner().chatId) return null;
    return mentionAt(this.text, this.caret, this.selectionEnd);
  });
  shown = $derived(this.mention ? matchingCandidates(this.candidates, this.mention.query) : []);

  revision = 0;
  generation = 0;
  #key = '';
  #alive = true;
  #fileNumber = 0;
  #mentionRequest = 0;

  constructor(
    readonly owner: () => ComposerOwner,
    readonly store: AppStore,
    readonly editor: EditorHooks,
  ) {}

  // ---- Tokens ---------------------------------------------------------------

  #token(): Token {
    return { generation: this.generation, key: this.#key, revision: this.revision };
  }

  #current(token: Token): boolean {
    return this.#alive && token.generation === this.generation && token.key === this.#key;
  }

  #unedited(token: Token): boolean {
    return this.#current(token) && token.revision === this.revision && !this.composing;
  }

  // ---- Lifecycle ------------------------------------------------------------

  /** A new draft identity: everything of the old one is dropped. */
  reset(key: string, draft: string): void {
    this.generation++;
    this.revision++;
    this.#key = key;
    this.composing = false;
    this.text = draft;
    this.panel = 'none';
    this.error = '';
    this.sending = false;
    this.polishing = false;
    this.suggestion = null;
    this.#release(this.staged);
    this.staged = [];
    this.frozen = false;
    this.resetMentions();
  }

  destroy(): void {
    this.generation++;
    this.#alive = false;
    this.#release(this.staged);
  }

  #release(entries: StagedFile[]): void {
    for (const entry of entries) if (entry.preview) URL.revokeObjectURL(entry.preview);
  }

  // ---- Editing --------------------------------------------------------------

  /** The user changed the text in the editor. */
  edited(text: string, caret: number, selectionEnd: number): void {
    this.text = text;
    this.revision++;
    this.suggestion = null;
    this.dismissed = false;
    this.caret = caret;
    this.selectionEnd = selectionEnd;
    const owner = this.owner();
    owner.ondraft?.(text);
    if (!isBlank(text)) owner.ontyping?.();
  }

  moved(caret: number, selectionEnd: number): void {
    this.caret = caret;
    this.selectionEnd = selectionEnd;
  }

  #replace(text: string, caret: number): void {
    this.text = text;
    this.revision++;
    this.suggestion = null;
    this.caret = caret;
    this.selectionEnd = caret;
    this.owner().ondraft?.(text);
    this.editor.placeCaret(caret);
  }

  insertEmoji(emoji: string, start: number | null, end: number | null): void {
    const from = start ?? this.text.length;
    const to = end ?? from;
    this.#replace(this.text.slice(0, from) + emoji + this.text.slice(to), from + emoji.length);
  }

  togglePanel(panel: Exclude<Panel, 'none'>): void {
    if (this.panel === panel) {
      this.panel = 'none';
      this.editor.focus();
    } else {
      this.panel = panel;
    }
  }

  closePanel(focus: boolean): void {
    if (this.panel === 'none') return;
    this.panel = 'none';
    if (focus) this.editor.focus();
  }

  // ---- Mentions -------------------------------------------------------------

  resetMentions(): void {
    this.#mentionRequest++;
    this.candidates = [];
    this.mentionCursor = '';
    this.mentionMore = false;
    this.mentionLoading = false;
    this.mentionError = '';
    this.active = 0;
    this.dismissed = true;
  }

  /** The picker closed: a load in flight no longer counts. */
  abandonMentions(): void {
    this.#mentionRequest++;
    this.mentionLoading = false;
  }

  async loadMentions(first: boolean): Promise<void> {
    if (this.mentionLoading) return;
    const number = ++this.#mentionRequest;
    const key = this.#key;
    const chatId = this.owner().chatId;
    const sessionKey = this.store.session.sessionKey;
    const profile: Profile | null = this.store.session.profile;
    const valid = () =>
      this.#alive &&
      number === this.#mentionRequest &&
      key === this.#key &&
      chatId === this.owner().chatId &&
      sessionKey === this.store.session.sessionKey &&
      profile === this.store.session.profile;
    if (!chatId) return;
    if (first) {
      this.candidates = [];
      this.mentionCursor = '';
      this.mentionMore = false;
    }
    const cursor = this.mentionCursor;
    this.mentionLoading = true;
    this.mentionError = '';
    try {
      const page = await api.MentionCandidates(chatId, cursor);
      if (!valid()) return;
      if (
        !page ||
        !Array.isArray(page.rows) ||
        (page.hasMore && (!page.next || page.next === cursor))
      ) {
        throw new Error(mentionLoadText);
      }
      this.candidates = usableCandidates(first ? page.rows : [...this.candidates, ...page.rows]);
      this.mentionCursor = page.next;
      this.mentionMore = page.hasMore;
    } catch (failure) {
      if (!valid()) return;
      this.candidates = [];
      this.mentionCursor = '';
      this.mentionMore = false;
      this.mentionError = errorText(failure);
    } finally {
      if (valid()) this.mentionLoading = false;
    }
  }

  chooseMention(row: WorkspaceRow): void {
    const span = this.mention;
    if (!span) return;
    const next = insertMention(this.text, span, row.username);
    this.#replace(next.text, next.caret);
    this.dismissed = true;
    this.editor.focus();
  }

  moveActive(step: number): void {
    const count = this.shown.length;
    if (count === 0) return;
    this.active = (((this.active + step) % count) + count) % count;
  }

  // ---- Files ----------------------------------------------------------------

  addFiles(files: File[]): void {
    if (!this.owner().onfiles || this.sending || this.frozen || files.length === 0) return;
    if (!canStage(this.staged.length, files)) {
      this.error = fileLimitText;
      return;
    }
    const added = files.map((file) => ({
      id: ++this.#fileNumber,
      file,
      preview: isImage(file) ? URL.createObjectURL(file) : '',
      attachment: null,
    }));
    this.staged = [...this.staged, ...added];
    this.error = '';
    this.editor.focus();
  }

  removeFile(id: number): void {
    if (this.sending || this.frozen) return;
    const gone = this.staged.filter((entry) => entry.id === id);
    this.#release(gone);
    this.staged = this.staged.filter((entry) => entry.id !== id);
    if (this.staged.length === 0) this.error = '';
  }

  // ---- Sending --------------------------------------------------------------

  async send(): Promise<void> {
    if (this.sending || this.composing || this.polishing || this.frozen) return;
    const text = this.trimmed;
    if (text === '' && this.staged.length === 0) return;
    if (utf8Length(text) > maxMessageBytes) {
      this.error = tooLongText;
      return;
    }
    const token = this.#token();
    this.sending = true;
    this.error = '';
    try {
      if (this.staged.length === 0) await this.owner().onsend(text);
      else await this.#sendBatch(text, token);
      if (this.#unedited(token)) this.#clearText();
    } catch (failure) {
      if (!(failure instanceof Stopped) && this.#current(token)) this.error = errorText(failure);
    } finally {
      if (this.#current(token)) this.sending = false;
    }
  }

  #clearText(): void {
    this.text = '';
    this.suggestion = null;
    this.owner().ondraft?.('');
  }

  async #sendBatch(text: string, token: Token): Promise<void> {
    const owner = this.owner();
    const onfiles = owner.onfiles;
    if (!onfiles) throw new Stopped();
    const batch = [...this.staged];
    const stillHere = () => {
      if (!this.#current(token)) throw new Stopped();
    };
    for (const entry of batch) {
      if (entry.attachment) continue;
      let content: string;
      try {
        content = await readBase64(entry.file);
      } catch {
        stillHere();
        throw new Error(unreadableText);
      }
      stillHere();
      const record = await api.UploadAttachment(
        owner.chatId,
        entry.file.name,
        effectiveType(entry.file),
        content,
      );
      stillHere();
      if (!record || typeof record.id !== 'string' || record.id === '')
        throw new Error(incompleteUploadText);
      entry.attachment = record;
    }
    // From here on the files may reach the conversation whatever the answer
    // says, so a failure freezes the batch instead of inviting a resend, and
    // the saved draft no longer holds the text being sent. Text typed since
    // the send began stays saved: it is not part of this batch.
    if (this.#unedited(token)) owner.ondraft?.('');
    try {
      await onfiles(
        text,
        batch.map((entry) => entry.attachment?.id ?? ''),
      );
    } catch {
      stillHere();
      this.frozen = true;
      throw new Error(uncertainText);
    }
    stillHere();
    this.#release(batch);
    this.staged = this.staged.filter((entry) => !batch.includes(entry));
    if (this.#unedited(token)) this.#clearText();
  }

  discardBatch(): void {
    if (!this.frozen) return;
    this.#release(this.staged);
    this.staged = [];
    this.frozen = false;
    this.error = '';
    this.text = '';
    this.revision++;
    this.suggestion = null;
    this.owner().ondraft?.('');
  }

  clear(): void {
    if (this.sending || this.polishing || this.frozen) return;
    this.#release(this.staged);
    this.staged = [];
    this.text = '';
    this.suggestion = null;
    this.error = '';
    this.revision++;
    this.owner().ondraft?.('');
  }

  // ---- Rewriting ------------------------------------------------------------

  async polish(style: number): Promise<void> {
    if (this.sending || this.polishing || this.composing || isBlank(this.text)) return;
    const token = this.#token();
    this.polishing = true;
    this.suggestion = null;
    this.error = '';
    try {
      const answer = await api.PolishDraft(this.text, style, pageLanguage());
      if (this.#unedited(token))
        this.suggestion = { text: typeof answer === 'string' ? answer : '', token };
    } catch (failure) {
      if (this.#unedited(token)) this.error = errorText(failure);
    } finally {
      if (this.#current(token)) this.polishing = false;
    }
  }

  useSuggestion(): void {
    const held = this.suggestion;
    if (!held || this.sending || !this.#unedited(held.token)) return;
    this.suggestion = null;
    this.#replace(held.text, held.text.length);
    this.editor.focus();
  }

  keepOriginal(): void {
    this.suggestion = null;
  }
}

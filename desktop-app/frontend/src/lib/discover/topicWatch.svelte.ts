// The topic-watch dialog's list and actions. One run counter covers loads
// and actions, so only the newest may change the dialog; a result counts
// only while the dialog is alive, the signed-in profile is the one it was
// made for and the window is visible.
import * as api from '../bridge';
import type { Profile, TopicCard } from '../bridge/types';

export type TopicAction = 'watch' | 'check' | 'notify' | 'completed' | 'dismissed';

export interface TopicTexts {
  loadFailed: string;
  queued: string;
  notDue: string;
  actionFailed: string;
}

export const englishTexts = {
  loadFailed: 'Unable to load topics. Try again.',
  queued: 'Check is due for the next worker run.',
  notDue: 'No check is due: cooldown or operator-disabled research may apply.',
  actionFailed: 'Could not update this topic. Refresh and try again.',
  refresh: 'Refresh',
  close: 'Close',
  loading: 'Loading…',
  off: 'Topic watch pilot is not enabled for this account.',
  none: 'No topics yet.',
  source: 'Source conversation',
  watch: 'Watch',
  check: 'Check for updates',
  notifyOff: 'Turn off bot updates',
  notifyOn: 'Opt in to private bot updates',
  done: 'Done',
  stop: 'Stop following',
  name: 'Continue exploring',
  description:
    'Private topics from eligible conversations. Watching is explicit; updates use catalog sources, not verified live rules.',
};

export const koreanTexts: typeof englishTexts = {
  loadFailed: '주제를 불러오지 못했습니다. 다시 시도해 주세요.',
  queued: '다음 작업 실행에서 확인할 예정입니다.',
  notDue:
    '현재 확인 예정이 없습니다. 대기 제한 또는 운영자의 조사 비활성화 설정이 적용될 수 있습니다.',
  actionFailed: '주제를 변경하지 못했습니다. 새로고침 후 다시 시도해 주세요.',
  refresh: '새로고침',
  close: '닫기',
  loading: '불러오는 중…',
  off: '이 계정에는 주제 팔로우 파일럿이 활성화되지 않았습니다.',
  none: '아직 주제가 없습니다.',
  source: '원래 대화',
  watch: '팔로우',
  check: '업데이트 확인',
  notifyOff: '봇 업데이트 끄기',
  notifyOn: '개인 봇 업데이트 받기',
  done: '완료',
  stop: '팔로우 중지',
  name: '이어서 알아보기',
  description:
    '허용된 대화의 개인 주제입니다. 직접 팔로우한 주제만 확인하며, 업데이트는 실시간 공식 규정이 아닌 카탈로그 출처를 사용합니다.',
};

/** The texts for a language tag: Korean for "ko…", else English. */
export function topicTexts(language: string): typeof englishTexts {
  return /^ko/i.test(language) ? koreanTexts : englishTexts;
}

export interface TopicWatchOptions {
  profile: () => Profile | null;
  hidden: () => boolean;
  texts: TopicTexts;
  newId?: () => string;
}

export class TopicWatch {
  cards = $state.raw<TopicCard[]>([]);
  enabled = $state(false);
  busy = $state(false);
  error = $state('');
  notice = $state('');

  #run = 0;
  #alive = true;
  #profile: Profile | null;
  #options: TopicWatchOptions;

  constructor(options: TopicWatchOptions) {
    this.#options = options;
    this.#profile = options.profile();
  }

  #valid(run: number): boolean {
    return (
      this.#alive &&
      run === this.#run &&
      this.#options.profile() === this.#profile &&
      !this.#options.hidden()
    );
  }

  dispose(): void {
    this.#alive = false;
    this.reset();
  }

  async load(): Promise<void> {
    if (!this.#alive || this.#options.profile() !== this.#profile || this.#options.hidden()) return;
    const run = ++this.#run;
    this.busy = true;
    this.error = '';
    this.cards = [];
    try {
      const page = await api.TopicDiscovery();
      if (!this.#valid(run)) return;
      this.enabled = page?.enabled === true;
      this.cards = page?.cards ?? [];
    } catch {
      if (this.#valid(run)) this.error = this.#options.texts.loadFailed;
    } finally {
      if (this.#valid(run)) this.busy = false;
    }
  }

  #listed(card: TopicCard): boolean {
    return this.cards.some((item) => item.key === card.key);
  }

  async act(card: TopicCard, action: TopicAction): Promise<void> {
    if (this.busy || !this.#valid(this.#run) || !this.#listed(card)) return;
    const run = ++this.#run;
    const texts = this.#options.texts;
    this.busy = true;
    this.error = '';
    this.notice = '';
    try {
      if (action === 'watch') {
        const id = this.#options.newId?.() ?? crypto.randomUUID();
        await api.WatchTopic(id, card.chatId, card.rootId, card.replyId, card.title, card.question);
      } else if (action === 'check') {
        const answer = await api.CheckTopic(card.watchId);
        if (this.#valid(run)) this.notice = answer?.queued === true ? texts.queued : texts.notDue;
      } else if (action === 'notify') {
        await api.SetTopicState(card.watchId, card.state, !card.notify);
      } else {
        await api.SetTopicState(card.watchId, action, card.notify);
      }
      if (this.#valid(run)) await this.load();
    } catch {
      if (this.#valid(run)) this.error = texts.actionFailed;
    } finally {
      if (this.#valid(run)) this.busy = false;
    }
  }

  reset(): void {
    this.#run++;
    this.cards = [];
    this.error = '';
    this.notice = '';
    this.busy = false;
  }

  /** Whether the card may still open its source (a shown card, newest run valid). */
  canOpen(card: TopicCard): boolean {
    return this.#valid(this.#run) && this.#listed(card);
  }
}

// Messages of the browser check of message rendering.
import type { DesktopPoll, Message } from '../lib/bridge/types';
import { message } from '../lib/store/fixtures';

function sample(id: string, minutes: number, extra: Partial<Message>): Message {
  return message(id, {
    senderName: 'Ann Lee',
    content: '',
    createdAt: new Date(Date.UTC(2026, 11, 14, 9, minutes)).toISOString(),
    ...extra,
  });
}

const markdown = [
  '## Release notes',
  '',
  'The **new sync** is _much_ faster — see [the notes](https://docs.example.com/sync) and `corva sync --full`.',
  '',
  '- [x] Migrate the store',
  '- [ ] Ship to @mara',
  '',
  '| Step | Time |',
  '|---|---|',
  '| Index | 2 s |',
  '',
  '> Raw <b>HTML</b> stays text. ![diagram](https://pictures.example/diagram.png)',
].join('\n');

export const galleryPoll: DesktopPoll = {
  id: 'p1',
  chatId: 'c1',
  messageId: 'm6',
  question: 'Where should the offsite be?',
  multiple: false,
  anonymous: true,
  resultsVisible: true,
  canVote: true,
  canClose: true,
  closed: false,
  expiresAt: '2026-12-20T18:00:00Z',
  options: [
    { id: 'o1', text: 'Lisbon', count: 3, selected: true },
    { id: 'o2', text: 'Kraków', count: 1, selected: false },
  ],
};

export function galleryMessages(extra: number): Message[] {
  const list: Message[] = [
    sample('m1', 0, { content: 'Morning! Has anyone tried the new build?', senderName: 'Ann Lee' }),
    sample('m2', 2, {
      content: markdown,
      contentType: 'MD',
      reactions: [
        { emoji: '👍', count: 3, mine: true },
        { emoji: '🎉', count: 1, mine: false },
      ],
    }),
    sample('m3', 3, { content: '👍🎉😂', contentType: 'TX' }),
    sample('m4', 20, {
      senderId: '1',
      senderName: 'Mara Quinn',
      mine: true,
      content:
        'Screenshots and the log from yesterday, @ann https://status.example.com/incidents/42.',
      editedAt: '2026-12-14T09:25:00Z',
      files: [
        {
          id: 'f1',
          name: 'before.png',
          mime: 'image/png',
          kind: 'image',
          url: 'https://pictures.example/before.png',
          thumbnail: '',
          size: '48 KB',
        },
        {
          id: 'f2',
          name: 'after.png',
          mime: 'image/png',
          kind: 'image',
          url: 'https://pictures.example/after.png',
          thumbnail: '',
          size: '51 KB',
        },
        {
          id: 'f3',
          name: 'sync.log',
          mime: 'text/plain',
          kind: 'document',
          url: 'https://files.example/sync.log',
          thumbnail: '',
          size: '12 KB',
        },
        {
          id: 'f4',
          name: 'standup.mp3',
          mime: 'audio/mpeg',
          kind: 'audio',
          url: 'standup.mp3',
          thumbnail: '',
          size: '1.2 MB',
        },
      ],
      previews: [
        {
          url: 'https://status.example.com/incidents/42',
          title: 'Incident 42: delayed sync',
          description: 'Sync was delayed for some workspaces between 08:10 and 08:40 UTC.',
          image: 'https://pictures.example/cover.png',
          siteName: 'Example Status',
          imageRatio: 1.91,
        },
      ],
      thread: { replies: 3, lastReplyAt: '2026-12-14T10:00:00Z', botStatus: '' },
    }),
    sample('m5', 21, { system: true, content: 'Theo joined the conversation' }),
    sample('m6', 22, {
      senderId: '7',
      senderKind: 'bot',
      senderName: 'Planner',
      content: 'Vote for the offsite:',
      pollId: 'p1',
    }),
    sample('m7', 23, { senderId: '8', senderKind: 'rss', senderName: 'Changelog', deleted: true }),
  ];
  for (let i = 0; i < extra; i++) {
    list.push(
      sample(`x${i}`, 30 + i, {
        senderId: String(i % 3),
        senderName: ['Ann Lee', 'Theo Park', 'Mara Quinn'][i % 3],
        content: `Message ${i} with **bold**`,
        contentType: 'MD',
      }),
    );
  }
  return list;
}

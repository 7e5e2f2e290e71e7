// Records with every field empty, for code that fills in only what it
// knows. Plain JavaScript so that the Node scripts of the page's browser
// checks build their stand-in backend's records from the same shapes.

/** A message of the conversation that says nothing yet. */
export function blankMessage(id, chatId) {
  return {
    id,
    chatId,
    senderId: '',
    senderKind: '',
    senderName: '',
    senderSubname: '',
    avatar: '',
    content: '',
    contentType: '',
    createdAt: '',
    mine: false,
    system: false,
    deleted: false,
    attachments: 0,
    files: [],
    previews: [],
    reactions: [],
    pollId: '',
    thread: null,
  };
}

/** A conversation known only by its id and title. */
export function blankChat(id, title) {
  return {
    id,
    title,
    avatar: '',
    preview: '',
    previewSender: '',
    lastAt: '',
    unread: 0,
    muted: false,
    pinned: false,
  };
}

/** A workspace row known only by its id and title. */
export function blankRow(id, title) {
  return {
    id,
    title,
    detail: '',
    avatar: '',
    chatId: '',
    messageId: '',
    threadId: '',
    userId: '',
    username: '',
    url: '',
    read: false,
    following: false,
    active: false,
    role: 0,
  };
}

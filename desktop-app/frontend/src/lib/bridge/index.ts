// The call layer: one function per bound operation (generated from
// desktop-app/bindings.json), the event subscription and the ready signal.
// Records are in ./types.
export * from './generated/ops';
export { on, ready, openInBrowser, useTransport, type Transport, type EventName } from './runtime';

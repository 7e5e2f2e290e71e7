export { default as Composer } from './Composer.svelte';
export { default as PollDialog } from './PollDialog.svelte';

import { configure } from '@testing-library/svelte';

// findBy… and waitFor give up after this long. They wait for a condition, so a
// longer limit costs nothing when the page is right; it keeps a case that waits
// for a processor shared with builds and browsers from failing as if it were wrong.
configure({ asyncUtilTimeout: 10_000 });

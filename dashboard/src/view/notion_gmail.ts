// Where a Gmail thread opens in the browser: the web app's "all mail" view of that thread.
export function gmailThreadUrl(threadId: string): string {
  return `https://mail.google.com/mail/u/0/#all/${encodeURIComponent(threadId)}`;
}

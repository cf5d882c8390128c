// The page's one error type, the cancellation error, and the text shown for any failure.

export class ApiError extends Error {
  readonly code: string;

  constructor(code: string, message: string) {
    super(message);
    this.name = "ApiError";
    this.code = code;
  }
}

export const FALLBACK_MESSAGE = "操作未完成，请重试。";

export function cancelled(): DOMException {
  return new DOMException("请求已取消", "AbortError");
}

export function isCancelled(error: unknown): boolean {
  return typeof error === "object" && error !== null && (error as { name?: unknown }).name === "AbortError";
}

export function displayMessage(error: unknown): string {
  return error instanceof ApiError ? error.message : FALLBACK_MESSAGE;
}

// The short notice at the bottom centre; a polite live region repeats it for screen readers.
export function Notice({ text }: { text: string | null }) {
  return (
    <>
      {text && (
        <div className="notice" aria-hidden="true">
          {text}
        </div>
      )}
      <div className="sr-only" aria-live="polite">
        {text}
      </div>
    </>
  );
}

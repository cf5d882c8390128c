// The request book of one component: open while the component is mounted, closed when it goes.
import { useEffect, useState } from "react";
import { RequestBook } from "../lib/requestBook";

export function useRequestBook(): RequestBook {
  const [book] = useState(() => new RequestBook());
  useEffect(() => {
    book.open();
    return () => book.close();
  }, [book]);
  return book;
}

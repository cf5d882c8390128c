// Page entry: the host is read once here and everything else receives the page API.
import { createRoot } from "react-dom/client";
import { createApi, NO_ACCESS, windowHost } from "./lib/api";
import { MainScreen } from "./app/MainScreen";
import "./styles.css";

const host = windowHost();
const root = createRoot(document.getElementById("root")!);
// A browser tab never given the printed address has no secret and every call would be refused:
// it shows the server's refusal line instead of a screen that cannot work.
if (!host.isDesktop() && !host.secret) root.render(<p>{NO_ACCESS}</p>);
else root.render(<MainScreen api={createApi(host)} />);

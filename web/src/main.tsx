// Page entry: the host is read once here and everything else receives the page API.
import { createRoot } from "react-dom/client";
import { createApi, windowHost } from "./lib/api";
import { MainScreen } from "./app/MainScreen";
import "./styles.css";

const api = createApi(windowHost());
createRoot(document.getElementById("root")!).render(<MainScreen api={api} />);

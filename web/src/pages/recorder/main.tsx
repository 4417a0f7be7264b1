import "@/styles/global.css";
import "@/styles/recorder.css";
import { BrowserRouter } from "react-router";
import { mountPage } from "@/foundation/mountPage";
import { RecorderApp } from "./RecorderApp";

mountPage(BrowserRouter, "recorder", <RecorderApp />);

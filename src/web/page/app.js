"use strict";
const state = document.getElementById("state");
const events = new EventSource("/api/v1/events");
events.onmessage = (event) => { state.textContent = event.data; };
events.onerror = () => { state.textContent = "connection lost, reconnecting"; };

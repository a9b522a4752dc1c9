/*
 * Holds raw server-sent-event streams as string constants, each next to the list of event names it
 * must decode to. describe flattens a decoded item to a short string, so that a whole stream can
 * be compared as a vector of strings. The numbers in the lists start at 0 and rise by one without
 * gaps, whatever numbering the provider used.
 */
#pragma once
// Recorded provider streams, one per wire format, and the event sequences they must give.
#include <string>
#include <vector>

#include "core/inference/stream.hpp"

namespace fixtures {

// An item of a stream as the event sequences below name it: "<event>:<sequence number>", or
// "ERR <error>".
inline std::string describe(const kivo::inference::StreamItem& item) {
  namespace ev = ambrel::client::responses;
  // The error case must leave first, because *item below needs an item that holds an event.
  if (!item) return "ERR " + item.error().to_string();
  auto seq = ev::sequence_number(*item);
  // An event without a number gives its bare name, like the "Done" that ends the lists below.
  return std::string(ev::event_name(*item)) + (seq ? ":" + std::to_string(*seq) : "");
}

// CRLF line ends; "Café" so that a cut inside the two-byte character can be tested.
inline const std::string kChat =
    "data: {\"id\":\"c\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\r\n\r\n"
    ": keep-alive\r\n\r\n"
    "data: {\"id\":\"c\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Caf\xC3\xA9 \"}}]}\r\n\r\n"
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_1\",\"type\":\"function\",\"function\":{\"name\":\"lookup\",\"arguments\":\"\"}}]}}]}\r\n\r\n"
    "data: {\"choices\":[{\"index\":0,\"delta\":{\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"{\\\"q\\\":1}\"}}]}}]}\r\n\r\n"
    "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\r\n\r\n"
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":7,\"total_tokens\":19}}\r\n\r\n"
    "data: [DONE]\r\n\r\n";
// The empty content, the empty arguments and the keep-alive give no event. Text takes 2 and 3, the
// call 4 and 5; both items stay open until the finish and then close in the order they were
// opened, text at 6 and 7, call at 8 and 9. The usage chunk after the finish reason adds no event
// of its own.
inline const std::vector<std::string> kChatEvents = {
    "ResponseCreated:0", "ResponseInProgress:1", "OutputItemAdded:2", "OutputTextDelta:3", "OutputItemAdded:4",
    "FunctionCallArgumentsDelta:5", "OutputTextDone:6", "OutputItemDone:7", "FunctionCallArgumentsDone:8", "OutputItemDone:9",
    "ResponseCompleted:10", "Done"};

// The call's arguments come in two pieces, {"a": and 2}, which are JSON only when joined. Input
// tokens stand in message_start and the final output count in message_delta, so a reader must
// carry the first over.
inline const std::string kMessages =
    "event: message_start\n"
    "data: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"usage\":{\"input_tokens\":25,\"output_tokens\":1}}}\n\n"
    "event: content_block_start\n"
    "data: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
    "event: ping\n"
    "data: {\"type\": \"ping\"}\n\n"
    "event: content_block_delta\n"
    "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hello\"}}\n\n"
    "event: content_block_stop\n"
    "data: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
    "event: content_block_start\n"
    "data: {\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"tool_use\",\"id\":\"toolu_1\",\"name\":\"get\",\"input\":{}}}\n\n"
    "event: content_block_delta\n"
    "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"{\\\"a\\\":\"}}\n\n"
    "event: content_block_delta\n"
    "data: {\"type\":\"content_block_delta\",\"index\":1,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"2}\"}}\n\n"
    "event: content_block_stop\n"
    "data: {\"type\":\"content_block_stop\",\"index\":1}\n\n"
    "event: message_delta\n"
    "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"tool_use\"},\"usage\":{\"output_tokens\":9}}\n\n"
    "event: message_stop\n"
    "data: {\"type\":\"message_stop\"}\n\n";
// The stop of block 1 closes the call at once (7 and 8), while the stop of the text block gives no
// event: the text item closes at the end of the message (9 and 10).
inline const std::vector<std::string> kMessagesEvents = {
    "ResponseCreated:0", "ResponseInProgress:1", "OutputItemAdded:2", "OutputTextDelta:3", "OutputItemAdded:4",
    "FunctionCallArgumentsDelta:5", "FunctionCallArgumentsDelta:6", "FunctionCallArgumentsDone:7", "OutputItemDone:8",
    "OutputTextDone:9", "OutputItemDone:10", "ResponseCompleted:11", "Done"};

// Both calls have the same name and no id, so a reader has to tell them apart itself. The last
// event carries a call, the finish reason and the usage together, and no [DONE] follows.
inline const std::string kGemini =
    "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hi \"}],\"role\":\"model\"}}]}\r\n\r\n"
    "data: {\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"f\",\"args\":{\"x\":1}}}],\"role\":\"model\"}}]}\r\n\r\n"
    "data: {\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"f\",\"args\":{\"x\":2}}}],\"role\":\"model\"},\"finishReason\":\"STOP\"}],"
    "\"usageMetadata\":{\"promptTokenCount\":8,\"candidatesTokenCount\":4}}\r\n\r\n";
// A call arrives whole, so it takes four numbers in a row: 4 to 7, then 8 to 11. The text item
// opened at 2 stays open across both.
inline const std::vector<std::string> kGeminiEvents = {
    "ResponseCreated:0", "ResponseInProgress:1", "OutputItemAdded:2", "OutputTextDelta:3", "OutputItemAdded:4",
    "FunctionCallArgumentsDelta:5", "FunctionCallArgumentsDone:6", "OutputItemDone:7", "OutputItemAdded:8",
    "FunctionCallArgumentsDelta:9", "FunctionCallArgumentsDone:10", "OutputItemDone:11", "OutputTextDone:12",
    "OutputItemDone:13", "ResponseCompleted:14", "Done"};

// The provider's own numbers are 0, then 7, then none, and just the first event has an event:
// line; the others are known by the type in their data.
inline const std::string kResponses =
    "event: response.created\n"
    "data: {\"type\":\"response.created\",\"sequence_number\":0,\"response\":{\"id\":\"resp_1\",\"object\":\"response\",\"created_at\":1,"
    "\"status\":\"in_progress\",\"model\":\"gpt\",\"output\":[]}}\n\n"
    "data: {\"type\":\"response.output_text.delta\",\"sequence_number\":7,\"item_id\":\"msg_1\",\"output_index\":0,\"content_index\":0,\"delta\":\"Yo\"}\n\n"
    "data: {\"type\":\"response.completed\",\"response\":{\"id\":\"resp_1\",\"object\":\"response\",\"created_at\":1,\"status\":\"completed\","
    "\"model\":\"gpt\",\"output\":[],\"usage\":{\"input_tokens\":3,\"output_tokens\":2,\"total_tokens\":5}}}\n\n"
    "data: [DONE]\n\n";
// Renumbered: the provider's 7 becomes 1, and the unnumbered completion gets 2.
inline const std::vector<std::string> kResponsesEvents = {"ResponseCreated:0", "OutputTextDelta:1", "ResponseCompleted:2", "Done"};

}  // namespace fixtures

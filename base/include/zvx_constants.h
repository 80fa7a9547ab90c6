// Broker vocabulary: the texts every broker-side module shares (XML names and
// paths, parameter file names, event types, administration command pieces,
// command words, characters, the flow-node type names and the topology names).
#pragma once
#include <cstring>

// Identifiers, states and queues of the model and the tables
inline constexpr char ZVX_CONSTR_UUID[] = "@uuid";
// ZVX_ShownTerminalName returns this text when the terminal pointer is null or the name is empty.
// A non-empty name it does not know gets ZVX_CONSTR_TERM_SHOWN_DEFAULT instead, so the two texts
// keep "no terminal" apart from "some other terminal".
inline constexpr char ZVX_CONSTR_NOT_AVAILABLE[] = "n/a";
inline constexpr char ZVX_CONSTR_STATE_STARTED[] = "Started";
inline constexpr char ZVX_CONSTR_STATE_STOPPED[] = "Stopped";
inline constexpr char ZVX_CONSTR_CONNECTION_QUEUE[] = "SYSTEM.BROKER.INTERBROKER.QUEUE";

// Attribute and path names of administration replies and publications
inline constexpr char ZVX_CONSTR_LABEL[] = "@label";
inline constexpr char ZVX_CONSTR_VERSION[] = "@version";
inline constexpr char ZVX_CONSTR_REPORTRESPONSE[] = "ReportResponse";
// In these path texts a dot separates one level from the next, outermost first: this one goes from
// ExecutionGroup through ReportResponse to MessageFlow. The spelling must match the element names
// exactly, because XML names are case-sensitive.
inline constexpr char ZVX_CONSTR_PATH_EG_RR_MFLOW[] = "ExecutionGroup.ReportResponse.MessageFlow";
inline constexpr char ZVX_CONSTR_PATH_CG_DSE_RR_TOPIC[] = "ControlGroup.DynamicSubscriptionEngine.ReportResponse.Topic";
// A last part that begins with "@" names an attribute of the element before it, here the attribute
// new of StatusChange. Without the "@" the same path would name a child element.
inline constexpr char ZVX_CONSTR_STATUSCHANGE_NEW[] = "StatusChange.@new";
// The attribute is spelled BrokerUUID here, while the general identifier attribute is the
// lower-case "@uuid". XML treats them as different names, so one constant cannot stand in for the
// other.
inline constexpr char ZVX_CONSTR_MFLOW_BROKERUUID[] = "MessageFlow.@BrokerUUID";
inline constexpr char ZVX_CONSTR_TOTALINPUTMESSAGES[] = "@TotalInputMessages";
inline constexpr char ZVX_CONSTR_SOURCENODE[] = "@sourceNode";
inline constexpr char ZVX_CONSTR_SOURCETERMINAL[] = "@sourceTerminal";
inline constexpr char ZVX_CONSTR_TARGETNODE[] = "@targetNode";
inline constexpr char ZVX_CONSTR_TARGETTERMINAL[] = "@targetTerminal";

// Publish/subscribe message words
inline constexpr char ZVX_CONSTR_PS_COMMAND[] = "Command";
inline constexpr char ZVX_CONSTR_PS_PUBLISH[] = "Publish";
inline constexpr char ZVX_CONSTR_PS_PUBOPT[] = "PubOpt";
inline constexpr char ZVX_CONSTR_PS_ISRETAINEDPUB[] = "IsRetainedPub";
inline constexpr char ZVX_CONSTR_PS_TOPIC[] = "Topic";
inline constexpr char ZVX_CONSTR_PS_COMPLETION[] = "Completion";
// Both parts are elements, as neither carries an "@": Reason is a child of Response. Compare
// ZVX_CONSTR_COMPLETION_REASON, whose last part is an attribute.
inline constexpr char ZVX_CONSTR_PS_RESPONSE_REASON[] = "Response.Reason";
inline constexpr char ZVX_CONSTR_PS_OK[] = "ok";
inline constexpr char ZVX_CONSTR_PS_WARNING[] = "warning";

// Completion of administration replies; take-action result texts
inline constexpr char ZVX_CONSTR_COMPLETION_RESULT[] = "OverallCompletionCode.@result";
// Three levels: the attribute number of a LogEntry inside OverallCompletionCode. The result beside
// it sits one level higher, directly on OverallCompletionCode, so a reply can carry a result
// without having any LogEntry.
inline constexpr char ZVX_CONSTR_COMPLETION_REASON[] = "OverallCompletionCode.LogEntry.@number";
inline constexpr char ZVX_CONSTR_RESULT_SUCCESS[] = "success";
inline constexpr char ZVX_CONSTR_RESULT_FAILURE[] = "failure";
// Differs from ZVX_CONSTR_RESULT_SUCCESS only in its capital S. A strcmp of "Success" with
// "success" is not 0, so the texts of broker replies and the texts of take-action results cannot
// be exchanged; the failure pair differs in the same way.
inline constexpr char ZVX_CONSTR_TA_SUCCESS[] = "Success";
inline constexpr char ZVX_CONSTR_TA_FAILURE[] = "Failure";

// Parameter file: element names, attribute names (as the reader lists them), values
inline constexpr char ZVX_CONSTR_PARM_ROOT[] = "ZvxAgent";
inline constexpr char ZVX_CONSTR_PARM_MONITORBROKER[] = "MonitorBroker";
inline constexpr char ZVX_CONSTR_PARM_CONNECTQMGR[] = "ConnectQueueManager";
// ZvxAgent
inline constexpr char ZVX_CONSTR_PARM_VERSION[] = "@version";
inline constexpr char ZVX_CONSTR_PARM_AGENTID[] = "@agentId";
// An attribute with the default prefix has a namesake without it further down:
// "@defaultRetainBrokerEvents" here pairs with "@retainBrokerEvents" of MonitorBroker. Names
// without the prefix, such as "@agentId" or "@discoveryInterval", have no such partner. When one
// name of a pair changes, the other has to be considered too.
inline constexpr char ZVX_CONSTR_PARM_DEFAULTRETAINBROKEREVENTS[] = "@defaultRetainBrokerEvents";
inline constexpr char ZVX_CONSTR_PARM_MAXIMUMMESSAGELENGTH[] = "@maximumMessageLength";
inline constexpr char ZVX_CONSTR_PARM_DEFAULTREFRESHINTERVAL[] = "@defaultRefreshInterval";
inline constexpr char ZVX_CONSTR_PARM_DEFAULTRETAINFLOWEVENTS[] = "@defaultRetainFlowEvents";
inline constexpr char ZVX_CONSTR_PARM_RETAINPRODUCTEVENTS[] = "@retainProductEvents";
inline constexpr char ZVX_CONSTR_PARM_DISCOVERYINTERVAL[] = "@discoveryInterval";
inline constexpr char ZVX_CONSTR_PARM_DEFAULTSTATISTICINTERVAL[] = "@defaultStatisticInterval";
inline constexpr char ZVX_CONSTR_PARM_DEFAULTFLOWEVENTINTERVAL[] = "@defaultFlowEventInterval";
// This name and the model name after it pair with "@replyQueueName" and "@replyQueueModel" of
// ConnectQueueManager, unlike the other default attributes, whose partners belong to
// MonitorBroker.
inline constexpr char ZVX_CONSTR_PARM_DEFAULTREPLYQUEUENAME[] = "@defaultReplyQueueName";
inline constexpr char ZVX_CONSTR_PARM_DEFAULTREPLYQUEUEMODEL[] = "@defaultReplyQueueModel";
inline constexpr char ZVX_CONSTR_PARM_DEFAULTTAKEACTIONAUTHUSERS[] = "@defaultTakeActionAuthUsers";
inline constexpr char ZVX_CONSTR_PARM_DEFAULTHISTORICALACCOUNTINGTYPE[] = "@defaultHistoricalAccountingType";
inline constexpr char ZVX_CONSTR_PARM_DEFAULTRETAINRECENTSNAPSHOTSAMPLES[] = "@defaultRetainRecentSnapshotSamples";
inline constexpr char ZVX_CONSTR_PARM_DEFAULTRETAINRECENTARCHIVESAMPLES[] = "@defaultRetainRecentArchiveSamples";
inline constexpr char ZVX_CONSTR_PARM_DEFAULTRETAINRECENTPUBSUBSAMPLES[] = "@defaultRetainRecentPubSubSamples";
inline constexpr char ZVX_CONSTR_PARM_HOLDTIMEFORQUERY[] = "@holdTimeForQuery";
inline constexpr char ZVX_CONSTR_PARM_COMMANDTIMEOUTINTERVAL[] = "@commandTimeoutInterval";
inline constexpr char ZVX_CONSTR_PARM_MAXIMUMCOMMANDRETRYCOUNT[] = "@maximumCommandRetryCount";
inline constexpr char ZVX_CONSTR_PARM_MAXIMUMAGENTCOLLECTIONTHREADS[] = "@maximumAgentCollectionThreads";
inline constexpr char ZVX_CONSTR_PARM_DEFAULTCOLLECTNODEDATA[] = "@defaultCollectNodeData";
inline constexpr char ZVX_CONSTR_PARM_DEFAULTPERSISTENTBROKERDATA[] = "@defaultPersistentBrokerData";
// MonitorBroker ("@name" also names a ConnectQueueManager)
inline constexpr char ZVX_CONSTR_PARM_NAME[] = "@name";
inline constexpr char ZVX_CONSTR_PARM_ALIAS[] = "@alias";
inline constexpr char ZVX_CONSTR_PARM_COMPONENTDIRECTORY[] = "@componentDirectory";
inline constexpr char ZVX_CONSTR_PARM_RETAINBROKEREVENTS[] = "@retainBrokerEvents";
inline constexpr char ZVX_CONSTR_PARM_RETAINFLOWEVENTS[] = "@retainFlowEvents";
inline constexpr char ZVX_CONSTR_PARM_STATISTICINTERVAL[] = "@statisticInterval";
inline constexpr char ZVX_CONSTR_PARM_FLOWEVENTINTERVAL[] = "@flowEventInterval";
inline constexpr char ZVX_CONSTR_PARM_RETAINRECENTSNAPSHOTSAMPLES[] = "@retainRecentSnapshotSamples";
inline constexpr char ZVX_CONSTR_PARM_RETAINRECENTARCHIVESAMPLES[] = "@retainRecentArchiveSamples";
inline constexpr char ZVX_CONSTR_PARM_RETAINRECENTPUBSUBSAMPLES[] = "@retainRecentPubSubSamples";
inline constexpr char ZVX_CONSTR_PARM_REFRESHINTERVAL[] = "@refreshInterval";
inline constexpr char ZVX_CONSTR_PARM_TAKEACTIONAUTHUSERS[] = "@takeActionAuthUsers";
inline constexpr char ZVX_CONSTR_PARM_HISTORICALACCOUNTINGTYPE[] = "@historicalAccountingType";
inline constexpr char ZVX_CONSTR_PARM_COLLECTNODEDATA[] = "@collectNodeData";
inline constexpr char ZVX_CONSTR_PARM_PERSISTENTBROKERDATA[] = "@persistentBrokerData";
// ConnectQueueManager
inline constexpr char ZVX_CONSTR_PARM_REPLYQUEUENAME[] = "@replyQueueName";
inline constexpr char ZVX_CONSTR_PARM_REPLYQUEUEMODEL[] = "@replyQueueModel";
inline constexpr char ZVX_CONSTR_PARM_STATINTERVAL_MSG[] = "defaultStatInterval";  // how ZVXA057W names defaultStatisticInterval
// The yes and no values are all capitals, whereas the accounting values below have only a capital
// first letter. An exact comparison therefore tells "YES" from "Yes"; code that should take either
// must fold the case itself.
inline constexpr char ZVX_CONSTR_PARM_YES[] = "YES";
inline constexpr char ZVX_CONSTR_PARM_NO[] = "NO";
inline constexpr char ZVX_CONSTR_PARM_ACCT_ALL[] = "All";
inline constexpr char ZVX_CONSTR_PARM_ACCT_SNAPSHOT[] = "Snapshot";
inline constexpr char ZVX_CONSTR_PARM_ACCT_ARCHIVE[] = "Archive";
inline constexpr char ZVX_CONSTR_PARM_ACCT_NONE[] = "None";
// A value, not an attribute name, hence no "@". It is the reply queue's own name; the constant
// after it names the model queue. The two belong to different attributes and must not be swapped.
inline constexpr char ZVX_CONSTR_PARM_DEFAULT_REPLYQ[] = "ZVX.AGENT.REPLY.QUEUE";
inline constexpr char ZVX_CONSTR_PARM_DEFAULT_REPLYMODEL[] = "SYSTEM.BROKER.MODEL.QUEUE";
inline constexpr char ZVX_CONSTR_PARM_ANY_USER[] = "*";

// Event types of broker publications
inline constexpr char ZVX_CONSTR_EVENT_CONFIGURATION[] = "Configuration";
inline constexpr char ZVX_CONSTR_EVENT_STATUS[] = "Status";
inline constexpr char ZVX_CONSTR_EVENT_NEIGHBOUR[] = "Neighbour";
// The same text as ZVX_CONSTR_PS_TOPIC, but a different vocabulary: this is an event type, the
// other a word of a publish/subscribe message. Keeping two constants lets one change without
// touching the other.
inline constexpr char ZVX_CONSTR_EVENT_TOPIC[] = "Topic";
inline constexpr char ZVX_CONSTR_EVENT_SUBSCRIPTION[] = "Subscription";
// The slash is part of this single event type. It does not separate two types, and an exact
// comparison with "Subscription" does not match it.
inline constexpr char ZVX_CONSTR_EVENT_EXPIRY_SUBSCRIPTION[] = "Expiry/Subscription";
inline constexpr char ZVX_CONSTR_EVENT_EXPIRY_PUBLICATION[] = "Expiry/Publication";
inline constexpr char ZVX_CONSTR_EVENT_SECURITY[] = "Security";
inline constexpr char ZVX_CONSTR_EVENT_CLONEDSUBSCRIPTIONSTATE[] = "ClonedSubscriptionState";
inline constexpr char ZVX_CONSTR_EVENT_STATISTICSACCOUNTING[] = "StatisticsAccounting";
inline constexpr char ZVX_CONSTR_EVENT_PUBSUBCONFIG[] = "PubSubConfig";
inline constexpr char ZVX_CONSTR_EVENT_MONITORING[] = "Monitoring";
inline constexpr char ZVX_CONSTR_EVENT_RESOURCESTATISTICS[] = "ResourceStatistics";

// Queue and topic names
inline constexpr char ZVX_CONSTR_ADMIN_QUEUE[] = "SYSTEM.BROKER.ADMIN.QUEUE";
inline constexpr char ZVX_CONSTR_CONTROL_QUEUE[] = "SYSTEM.BROKER.CONTROL.QUEUE";
inline constexpr char ZVX_CONSTR_ADMIN_REPLY[] = "SYSTEM.BROKER.ADMIN.REPLY";
// The plus sign takes the place of one topic level, the one between Broker and Status. The text is
// thus a pattern to subscribe with, matching for example $SYS/Broker/B1/Status, and not a topic to
// publish on.
inline constexpr char ZVX_CONSTR_TOPIC_BROKER_STATUS[] = "$SYS/Broker/+/Status";

// Take-action command words (broker actions) and component command words
inline constexpr char ZVX_CONSTR_TA_MFLOWSTART[] = "mflowstart";
inline constexpr char ZVX_CONSTR_TA_MFLOWSTOP[] = "mflowstop";
inline constexpr char ZVX_CONSTR_TA_RETAINEDPUBDELETE[] = "retainedpubdelete";
inline constexpr char ZVX_CONSTR_TA_ALLRETAINEDPUBDELETE[] = "allretainedpubdelete";
// The statistics and refresh words are in mixed case, while the flow and retained-publication
// words above are wholly lower case. A case-sensitive comparison needs exactly this spelling.
inline constexpr char ZVX_CONSTR_TA_CREATEUSERSTATISTICS[] = "createUserStatistics";
inline constexpr char ZVX_CONSTR_TA_SAMPLEUSERSTATISTICS[] = "sampleUserStatistics";
inline constexpr char ZVX_CONSTR_TA_DESTROYUSERSTATISTICS[] = "destroyUserStatistics";
inline constexpr char ZVX_CONSTR_TA_RESETSTATISTICS[] = "resetStatistics";
inline constexpr char ZVX_CONSTR_TA_REFRESHBROKERDATA[] = "refreshBrokerData";
inline constexpr char ZVX_CONSTR_CC_TRBXSTART[] = "trbxstart";
inline constexpr char ZVX_CONSTR_CC_TRBXSTOP[] = "trbxstop";
// The option is joined to the command without a blank, so this is one word of its own. It begins
// with the whole of ZVX_CONSTR_CC_TRBXSTOP: a comparison of only the first 8 characters would
// match both, so compare complete words or test this one first.
inline constexpr char ZVX_CONSTR_CC_TRBXSTOP_Q[] = "trbxstop-q";
inline constexpr char ZVX_CONSTR_CC_TRBXCHANGETRACE[] = "trbxchangetrace";
inline constexpr char ZVX_CONSTR_CC_TRBXCHANGEFLOWSTATS[] = "trbxchangeflowstats";
inline constexpr char ZVX_CONSTR_CC_TRBXCHANGEBROKER[] = "trbxchangebroker";
inline constexpr char ZVX_CONSTR_CC_TRBXCHANGEPROPERTIES[] = "trbxchangeproperties";
inline constexpr char ZVX_CONSTR_COMP_TOLVANCE[] = "Tolvance";  // the configuration manager
inline constexpr char ZVX_CONSTR_COMP_PERSIMMER[] = "Persimmer";  // the user name server

// Node attribute names; persistent file field names
inline constexpr char ZVX_CONSTR_ATTR_QUEUENAME[] = "queueName";
inline constexpr char ZVX_CONSTR_ATTR_QUEUEMANAGERNAME[] = "queueManagerName";
inline constexpr char ZVX_CONSTR_ATTR_TYPE[] = "type";
inline constexpr char ZVX_CONSTR_ATTR_EVENTMESSAGE[] = "eventMessage";
// The persistent field names carry no "@", unlike the XML attribute names: "label" here, "@label"
// for an administration reply. Changing one of these texts also changes which field name is looked
// for in files that were already written.
inline constexpr char ZVX_CONSTR_PERS_LABEL[] = "label";
inline constexpr char ZVX_CONSTR_PERS_UUID[] = "uuid";
inline constexpr char ZVX_CONSTR_PERS_VERSION[] = "version";
inline constexpr char ZVX_CONSTR_PERS_TRACELEVEL[] = "traceLevel";
inline constexpr char ZVX_CONSTR_PERS_TOLVANCEQMGRNAME[] = "tolvanceQmgrName";
inline constexpr char ZVX_CONSTR_PERS_NODENAME[] = "nodeName";
inline constexpr char ZVX_CONSTR_PERS_SOURCETERMINALNAME[] = "sourceTerminalName";

// Administration commands. The Broker element is START + uuid + LABEL + UTF-8 name + END;
// every body closes it. Pieces are joined with the uuids (or topic) between them.
inline constexpr char ZVX_CONSTR_CMD_BROKER_START[] = "<Broker uuid=\"";
// Begins with the quote that closes the uuid value and ends with the one that opens the label
// value. With uuid u1 and name B1 the three pieces give the start tag Broker with uuid="u1"
// label="B1" version="1". The name lands inside a quoted attribute, so a quote, an ampersand or a
// less-than sign in it must already be escaped.
inline constexpr char ZVX_CONSTR_CMD_BROKER_LABEL[] = "\" label=\"";
// Closes the label value, adds the fixed version and ends the start tag, but leaves the Broker
// element open. It is therefore not a complete document until one of the bodies below, each ending
// with the Broker end tag, has been appended.
inline constexpr char ZVX_CONSTR_CMD_BROKER_END[] = "\" version=\"1\">";
// kind 0
inline constexpr char ZVX_CONSTR_CMD_BROKERCONTROL_REPORT[] = "<Report><BrokerControl></BrokerControl></Report></Broker>";
// kinds 1, 3
inline constexpr char ZVX_CONSTR_CMD_ALLEGROUPS_REPORT[] = "<Report recursive=\"no\"><AllExecutionGroups/></Report></Broker>";
// kind 2: START + group + END
inline constexpr char ZVX_CONSTR_CMD_EGROUP_REPORT_START[] = "<Report recursive=\"no\"><ExecutionGroup uuid=\"";
// Its first quote closes the group uuid that ZVX_CONSTR_CMD_EGROUP_REPORT_START left open. The
// ExecutionGroup element is empty here and sits inside Report, the reverse of the later kinds,
// where Report or Status sits inside ExecutionGroup.
inline constexpr char ZVX_CONSTR_CMD_EGROUP_REPORT_END[] = "\"/></Report></Broker>";
// kinds 4 to 9 begin with EGROUP_START + group
inline constexpr char ZVX_CONSTR_CMD_EGROUP_START[] = "<ExecutionGroup uuid=\"";
// kinds 4, 5: EGROUP_START + group + FLOWS_REPORT_END
inline constexpr char ZVX_CONSTR_CMD_EGROUP_FLOWS_REPORT_END[] = "\"><Report recursive=\"no\"><TraceLog/><UserTraceLog/><EventLog/></Report><Report recursive=\"no\"><AllMessageFlows/></Report></ExecutionGroup></Broker>";
// kind 6: EGROUP_START + group + FLOW_REPORT_MID + flow + FLOW_REPORT_END
inline constexpr char ZVX_CONSTR_CMD_FLOW_REPORT_MID[] = "\"><Report recursive=\"no\"><MessageFlow uuid=\"";
// Closes, from the inside out, the flow uuid, MessageFlow, Report, ExecutionGroup and Broker.
// Kinds 6 and 9 share it, because their middle pieces differ only in the value of recursive; a
// change here alters both commands.
inline constexpr char ZVX_CONSTR_CMD_FLOW_REPORT_END[] = "\"/></Report></ExecutionGroup></Broker>";
// kind 7: EGROUP_START + group + FLOWS_STATUS_END
inline constexpr char ZVX_CONSTR_CMD_EGROUP_FLOWS_STATUS_END[] = "\"><Status><AllMessageFlows/></Status></ExecutionGroup></Broker>";
// kind 8: EGROUP_START + group + FLOW_STATUS_MID + flow + FLOW_STATUS_END
inline constexpr char ZVX_CONSTR_CMD_FLOW_STATUS_MID[] = "\"><Status><MessageFlow uuid=\"";
// The counterpart of ZVX_CONSTR_CMD_FLOW_REPORT_END for a body opened with Status. Pairing it with
// a Report middle piece would leave Report without its end tag, and the command would not be
// well-formed XML.
inline constexpr char ZVX_CONSTR_CMD_FLOW_STATUS_END[] = "\"/></Status></ExecutionGroup></Broker>";
// kind 9: EGROUP_START + group + FLOW_NODES_MID + flow + FLOW_REPORT_END
inline constexpr char ZVX_CONSTR_CMD_FLOW_NODES_MID[] = "\"><Report recursive=\"yes\"><MessageFlow uuid=\"";
// kinds 10, 11, 13
inline constexpr char ZVX_CONSTR_CMD_NEIGHBOURS_REPORT[] = "<ControlGroup><DynamicSubscriptionEngine><Report recursive=\"yes\"><AllNeighbours/></Report></DynamicSubscriptionEngine></ControlGroup></Broker>";
// A complete body with nothing to insert: it opens ControlGroup itself and closes everything,
// Broker included. It follows ZVX_CONSTR_CMD_BROKER_END directly, with no execution group piece
// between them.
inline constexpr char ZVX_CONSTR_CMD_ALLTOPICS_REPORT[] = "<ControlGroup><DynamicSubscriptionEngine><Report recursive=\"yes\"><AllTopics/></Report></DynamicSubscriptionEngine></ControlGroup></Broker>";
inline constexpr char ZVX_CONSTR_CMD_RETAINEDPUBS_REPORT[] = "<ControlGroup><DynamicSubscriptionEngine><Report recursive=\"yes\"><AllRetainedPublications/></Report></DynamicSubscriptionEngine></ControlGroup></Broker>";
// kind 12: TOPIC_REPORT_START + topic + TOPIC_REPORT_END
inline constexpr char ZVX_CONSTR_CMD_TOPIC_REPORT_START[] = "<ControlGroup><DynamicSubscriptionEngine><Report recursive=\"yes\"><Topic name=\"";
// Ends the name value and the start tag, then closes Topic with a separate end tag, which in XML
// means the same as an empty element. The topic stands between quotes, so a raw quote in it would
// end the name early; it has to be escaped before the pieces are joined.
inline constexpr char ZVX_CONSTR_CMD_TOPIC_REPORT_END[] = "\"></Topic></Report></DynamicSubscriptionEngine></ControlGroup></Broker>";
// Take actions (printf formats, "%s" in the order named; the topic and
// subscription point XML-escaped). Note the three blanks in two of them.
inline constexpr char ZVX_CONSTR_FMT_EGROUP_START_ALL[] = "<ExecutionGroup uuid=\"%s\"><Start><AllMessageFlows/></Start></ExecutionGroup></Broker>";  // group
// Like every format in this group, it supplies only the body: the Broker start tag must be put in
// front, while the end tag is already here. The number of string arguments must equal the number
// of %s, as printf does not check them; this one takes a single uuid.
inline constexpr char ZVX_CONSTR_FMT_EGROUP_STOP_ALL[] = "<ExecutionGroup uuid=\"%s\"><Stop><AllMessageFlows/></Stop></ExecutionGroup></Broker>";  // group
// The first uuid is the group's and the second the flow's. Both are plain strings, so the compiler
// cannot notice a swap. The trailing blanks follow the Broker end tag and count in the length of
// the formatted text.
inline constexpr char ZVX_CONSTR_FMT_FLOW_START[] = "<ExecutionGroup uuid=\"%s\"><Start><MessageFlow uuid=\"%s\"/></Start></ExecutionGroup></Broker>   ";  // group, flow
// Here the blanks stand between the ExecutionGroup start tag and Stop, where they are white space
// inside the element and leave the XML well-formed. The argument order is the same as for starting
// a flow.
inline constexpr char ZVX_CONSTR_FMT_FLOW_STOP[] = "<ExecutionGroup uuid=\"%s\">   <Stop><MessageFlow uuid=\"%s\"/></Stop></ExecutionGroup></Broker>";  // group, flow
inline constexpr char ZVX_CONSTR_FMT_RETAINEDPUB_DELETE_SP[] = "<ControlGroup><DynamicSubscriptionEngine><Topic name=\"%s\"><Delete><RetainedPublication subscriptionPoint=\"%s\"/></Delete></Topic></DynamicSubscriptionEngine></ControlGroup></Broker>";  // topic, subscription point
// The form without a subscription point. It takes one argument where
// ZVX_CONSTR_FMT_RETAINEDPUB_DELETE_SP takes two, so the choice of format and the argument list
// must be made together; giving the longer format only a topic is undefined behaviour.
inline constexpr char ZVX_CONSTR_FMT_RETAINEDPUB_DELETE[] = "<ControlGroup><DynamicSubscriptionEngine><Topic name=\"%s\"><Delete><RetainedPublication/></Delete></Topic></DynamicSubscriptionEngine></ControlGroup></Broker>";  // topic
// Takes the same single argument as the format above, so mixing them up compiles and formats
// without complaint, yet asks for all retained publications to be deleted instead of one.
inline constexpr char ZVX_CONSTR_FMT_ALLRETAINEDPUBS_DELETE[] = "<ControlGroup><DynamicSubscriptionEngine><Topic name=\"%s\"><Delete><AllRetainedPublications/></Delete></Topic></DynamicSubscriptionEngine></ControlGroup></Broker>";  // topic

// Characters and XML escapes
inline constexpr char ZVX_CONSTR_EQUALS[] = "=";
inline constexpr char ZVX_CONSTR_DQUOTE[] = "\"";
inline constexpr char ZVX_CONSTR_SQUOTE[] = "'";
inline constexpr char ZVX_CONSTR_LT[] = "<";
inline constexpr char ZVX_CONSTR_GT[] = ">";
inline constexpr char ZVX_CONSTR_BLANK[] = " ";
inline constexpr char ZVX_CONSTR_SLASH[] = "/";
inline constexpr char ZVX_CONSTR_AT[] = "@";
inline constexpr char ZVX_CONSTR_DASH[] = "-";
inline constexpr char ZVX_CONSTR_COLON[] = ":";
inline constexpr char ZVX_CONSTR_XML_LT[] = "&lt;";
inline constexpr char ZVX_CONSTR_XML_GT[] = "&gt;";
inline constexpr char ZVX_CONSTR_XML_QUOT[] = "&quot;";
inline constexpr char ZVX_CONSTR_XML_APOS[] = "&apos;";
// When text is escaped one character at a time in a single pass, the order does not matter. With
// successive replacements over the whole text the ampersand has to come first: otherwise a
// less-than sign that had become &lt; would be turned into &amp;lt; and be read back as the wrong
// text.
inline constexpr char ZVX_CONSTR_XML_AMP[] = "&amp;";
inline constexpr char ZVX_CONCHAR_SPACE = ' ';
inline constexpr char ZVX_CONCHAR_SLASH = '/';
// The end of a C string. Appended to a std::string it becomes an ordinary character that counts in
// size(), while C functions such as strlen stop at it.
inline constexpr char ZVX_CONCHAR_TERMINATOR = '\0';
inline constexpr char ZVX_CONCHAR_AT = '@';
inline constexpr char ZVX_CONCHAR_DASH = '-';
inline constexpr char ZVX_CONCHAR_COLON = ':';
inline constexpr char ZVX_CONCHAR_UPPER_S = 'S';
inline constexpr char ZVX_CONCHAR_LOWER_S = 's';
inline constexpr char ZVX_CONCHAR_DQUOTE = '"';
inline constexpr char ZVX_CONCHAR_NEWLINE = '\n';

// Topology type names and terminals
inline constexpr char ZVX_CONSTR_TOPO_PREFIX[] = "zvx.";
// Equal to ZVX_CONSTR_TOPO_PREFIX followed by entry 16 of ZVX_CONARRAY_NODENAMES; the next two
// correspond to entries 17 and 18 in the same way. ZVX_NodeTypeIndex expects the name without the
// prefix and returns -1 for this full text.
inline constexpr char ZVX_CONSTR_TOPO_BROKERNODE[] = "zvx.BrokerNode";
inline constexpr char ZVX_CONSTR_TOPO_EGROUPNODE[] = "zvx.ExecutionGroupNode";
inline constexpr char ZVX_CONSTR_TOPO_MFLOWNODE[] = "zvx.MessageFlowNode";
inline constexpr char ZVX_CONSTR_TOPO_USERDEFINEDNODE[] = "UserDefinedNode";  // behind the prefix for a type not in the table
inline constexpr char ZVX_CONSTR_TERM_OUT[] = "out";
inline constexpr char ZVX_CONSTR_TERM_TRUE[] = "true";
inline constexpr char ZVX_CONSTR_TERM_TIMEOUT[] = "timeout";
inline constexpr char ZVX_CONSTR_TERM_RESPONSE[] = "response";
inline constexpr char ZVX_CONSTR_TERM_FALSE[] = "false";
inline constexpr char ZVX_CONSTR_TERM_CATCH[] = "catch";
inline constexpr char ZVX_CONSTR_TERM_CONTROL[] = "control";
inline constexpr char ZVX_CONSTR_TERM_FAILURE[] = "failure";
// A terminal that is really called "unknown" is a known name for ZVX_ShownTerminalName and is
// shown as "zvx.unknown". A name missing from its table gives "zvx.default" instead.
inline constexpr char ZVX_CONSTR_TERM_UNKNOWN[] = "unknown";
// Each shown text is written out in full, so that ZVX_ShownTerminalName can return a pointer to a
// constant and need not build a string. A new terminal needs its plain name, its shown text and a
// pair in that function's table.
inline constexpr char ZVX_CONSTR_TERM_SHOWN_OUT[] = "zvx.out";
inline constexpr char ZVX_CONSTR_TERM_SHOWN_TRUE[] = "zvx.true";
inline constexpr char ZVX_CONSTR_TERM_SHOWN_TIMEOUT[] = "zvx.timeout";
inline constexpr char ZVX_CONSTR_TERM_SHOWN_RESPONSE[] = "zvx.response";
inline constexpr char ZVX_CONSTR_TERM_SHOWN_FALSE[] = "zvx.false";
inline constexpr char ZVX_CONSTR_TERM_SHOWN_CATCH[] = "zvx.catch";
inline constexpr char ZVX_CONSTR_TERM_SHOWN_CONTROL[] = "zvx.control";
inline constexpr char ZVX_CONSTR_TERM_SHOWN_FAILURE[] = "zvx.failure";
inline constexpr char ZVX_CONSTR_TERM_SHOWN_UNKNOWN[] = "zvx.unknown";
inline constexpr char ZVX_CONSTR_TERM_SHOWN_DEFAULT[] = "zvx.default";  // any other terminal name

// Node types that the table lacks
inline constexpr char ZVX_CONSTR_NODE_NEONFORMATTER[] = "ComYrdNeonFormatterNode";
// ZVX_NodeTypeIndex returns -1 for this name, as for the others in this group, so code that meets
// such a node has to compare with these constants directly.
inline constexpr char ZVX_CONSTR_NODE_DEBUG[] = "ComYrdDebugNode";
inline constexpr char ZVX_CONSTR_NODE_NEONMAP[] = "NEONMapNode";
inline constexpr char ZVX_CONSTR_NODE_NEONRULESEVALUATION[] = "NEONRulesEvaluationNode";
inline constexpr char ZVX_CONSTR_NODE_NEONTRANSFORM[] = "NEONTransformNode";

// Flow-node type names. Entry 2 is the monitor node that writes the shared
// memory; 16 to 18 are the pseudo-types of the broker, its execution groups
// and its flows.
inline constexpr int ZVX_NODENAME_COUNT = 88;
// The size includes the terminating null, so a name can have at most 39 characters; a longer one
// does not compile. The longest at present, ComYrdResetContentDescriptorNode, needs 33 bytes with
// its null.
inline constexpr int ZVX_NODENAME_SIZE = 40;
// The position of a name is its type number, so inserting or reordering rows would renumber the
// types behind them. Add new names at the end and raise ZVX_NODENAME_COUNT with them: too small a
// count does not compile, but too large a one leaves empty rows, and ZVX_NodeTypeIndex would then
// find an empty name in the first of them.
inline constexpr char ZVX_CONARRAY_NODENAMES[ZVX_NODENAME_COUNT][ZVX_NODENAME_SIZE] = {
    "ComYrdJXInputNode",  // 0
    "ComYrdJXOutputNode",  // 1
    "ComTassekMonitorNode",  // 2
    "ComYrdTraceNode",  // 3
    "ComYrdDatabaseNode",  // 4
    "ComYrdThrowNode",  // 5
    "ComYrdComputeNode",  // 6
    "ComYrdFilterNode",  // 7
    "ComYrdLabelNode",  // 8
    "ComYrdRouteToLabelNode",  // 9
    "ComYrdAggregateRequestNode",  // 10
    "ComYrdAggregateControlNode",  // 11
    "ComYrdAggregateReplyNode",  // 12
    "ComYrdJXeOutputNode",  // 13
    "ComYrdPSServiceNode",  // 14
    "ComYrdSCADAOutputNode",  // 15
    "BrokerNode",  // 16
    "ExecutionGroupNode",  // 17
    "MessageFlowNode",  // 18
    "ComYrdTryCatchNode",  // 19
    "ComYrdPSControlNode",  // 20
    "ComYrdConfigurationNode",  // 21
    "ComYrdJXGetNode",  // 22
    "ComYrdJXOptimizedFlowNode",  // 23
    "ComYrdJXReplyNode",  // 24
    "ComYrdPublicationNode",  // 25
    "ComYrdJXeInputNode",  // 26
    "ComYrdSCADAInputNode",  // 27
    "ComYrdWSInputNode",  // 28
    "ComYrdWSReplyNode",  // 29
    "ComYrdWSRequestNode",  // 30
    "ComYrdJMSClientInputNode",  // 31
    "ComYrdJMSClientOutputNode",  // 32
    "ComYrdJMSJXTransformNode",  // 33
    "ComYrdJXJMSTransformNode",  // 34
    "ComYrdJMSIPInputNode",  // 35
    "ComYrdJMSIPOptimizedFlowNode",  // 36
    "ComYrdInputNode",  // 37
    "ComYrdOutputNode",  // 38
    "ComYrdDataDeleteNode",  // 39
    "ComYrdDataInsertNode",  // 40
    "ComYrdDataUpdateNode",  // 41
    "ComYrdExtractNode",  // 42
    "ComYrdJavaComputeNode",  // 43
    "ComYrdMappingNode",  // 44
    "ComYrdWarehouseNode",  // 45
    "ComYrdCheckNode",  // 46
    "ComYrdFlowOrderNode",  // 47
    "ComYrdResetContentDescriptorNode",  // 48
    "ComYrdTimeoutControlNode",  // 49
    "ComYrdTimeoutNotificationNode",  // 50
    "ComYrdValidateNode",  // 51
    "ComYrdPassthruNode",  // 52
    "ComYrdXMLTransformationNode",  // 53
    "ComYrdJMSClientReplyNode",  // 54
    "ComYrdRouteNode",  // 55
    "ComYrdCollectorNode",  // 56
    "ComYrdXslTrbxNode",  // 57
    "ComYrdDatabaseRetrieveNode",  // 58
    "ComYrdDatabaseRouteNode",  // 59
    "ComYrdFileInputNode",  // 60
    "ComYrdFileOutputNode",  // 61
    "ComYrdEmailOutputNode",  // 62
    "ComYrdSOAPInputNode",  // 63
    "ComYrdSOAPReplyNode",  // 64
    "ComYrdSOAPRequestNode",  // 65
    "ComYrdSOAPAsyncResponseNode",  // 66
    "ComYrdSOAPAsyncRequestNode",  // 67
    "ComYrdSOAPEnvelopeNode",  // 68
    "ComYrdSOAPExtractNode",  // 69
    "SRRetrieveEntityNode",  // 70
    "SRRetrieveITServiceNode",  // 71
    "ComYrdPeopleSoftInputNode",  // 72
    "ComYrdPeopleSoftRequestNode",  // 73
    "ComYrdSAPInputNode",  // 74
    "ComYrdSAPRequestNode",  // 75
    "ComYrdSiebelInputNode",  // 76
    "ComYrdSiebelRequestNode",  // 77
    "ComYrdFendrakeInputNode",  // 78
    "ComYrdFendrakeRequestNode",  // 79
    "ComYrdTCPIPClientInputNode",  // 80
    "ComYrdTCPIPClientOutputNode",  // 81
    "ComYrdTCPIPClientReceiveNode",  // 82
    "ComYrdTCPIPServerInputNode",  // 83
    "ComYrdTCPIPServerOutputNode",  // 84
    "ComYrdTCPIPServerReceiveNode",  // 85
    "ComYrdHLVRequestNode",  // 86
    "ComYrdPhpComputeNode",  // 87
};

// Index of a flow-node type name in ZVX_CONARRAY_NODENAMES (exact match), or -1.
inline int ZVX_NodeTypeIndex(const char* name) {
  // Must come before the loop, because strcmp on a null pointer is undefined.
  if (!name) return -1;
  // Searches from the front and stops at the first equal name: "ComYrdTraceNode" is found at the
  // fourth comparison and gives 3. The comparison is case-sensitive and covers the whole name. An
  // unlisted name costs all 88 comparisons, which matters only if this is called very often.
  for (int i = 0; i < ZVX_NODENAME_COUNT; ++i)
    if (std::strcmp(ZVX_CONARRAY_NODENAMES[i], name) == 0) return i;
  // Not a valid index: a caller has to test for it before using the result to read
  // ZVX_CONARRAY_NODENAMES.
  return -1;
}

// Text shown for a connection's source terminal: "zvx." + a known terminal
// name, "zvx.default" for any other name, "n/a" for none.
inline const char* ZVX_ShownTerminalName(const char* terminal) {
  struct Pair {
    const char* terminal;
    const char* shown;
  };
  // Static, so the table is not rebuilt on each call. The pairs point to the constants above,
  // which live as long as the program; the returned pointer therefore stays valid and must not be
  // freed.
  static constexpr Pair kTerminals[] = {
      {ZVX_CONSTR_TERM_OUT, ZVX_CONSTR_TERM_SHOWN_OUT},
      {ZVX_CONSTR_TERM_TRUE, ZVX_CONSTR_TERM_SHOWN_TRUE},
      {ZVX_CONSTR_TERM_TIMEOUT, ZVX_CONSTR_TERM_SHOWN_TIMEOUT},
      {ZVX_CONSTR_TERM_RESPONSE, ZVX_CONSTR_TERM_SHOWN_RESPONSE},
      {ZVX_CONSTR_TERM_FALSE, ZVX_CONSTR_TERM_SHOWN_FALSE},
      {ZVX_CONSTR_TERM_CATCH, ZVX_CONSTR_TERM_SHOWN_CATCH},
      {ZVX_CONSTR_TERM_CONTROL, ZVX_CONSTR_TERM_SHOWN_CONTROL},
      {ZVX_CONSTR_TERM_FAILURE, ZVX_CONSTR_TERM_SHOWN_FAILURE},
      {ZVX_CONSTR_TERM_UNKNOWN, ZVX_CONSTR_TERM_SHOWN_UNKNOWN},
  };
  // The pointer is tested before its first character is read. Without the second test an empty
  // name would match no pair and be shown as "zvx.default".
  if (!terminal || !*terminal) return ZVX_CONSTR_NOT_AVAILABLE;
  // The match is exact and case-sensitive: "out" gives "zvx.out" from the first pair, but "Out"
  // matches none and falls through to the default.
  for (const Pair& p : kTerminals)
    if (std::strcmp(p.terminal, terminal) == 0) return p.shown;
  // Reached only for a non-empty name outside the table, for example "out1". The original name is
  // not kept in the text, so different unlisted terminals look alike to whoever reads it.
  return ZVX_CONSTR_TERM_SHOWN_DEFAULT;
}

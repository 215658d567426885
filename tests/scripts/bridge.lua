-- What a script sees of the bridge: names, kinds, conversions and errors.
local check = require("check")
local fs = check.fs

-- Globals and making instances.
for _, name in ipairs({ "cNSFileHandling", "cToolBox", "cNSStringHandling", "QVbookmarks", "ASSuperclass" }) do
  check.eq(type(_G[name]), "userdata", name .. " is a global class")
  check.eq(tostring(_G[name]), name, name .. " describes itself")
end
local fh = cNSFileHandling.new()
check.truthy(tostring(fh):match("^<cNSFileHandling: 0x%x+>$"), "new() makes an instance")
check.truthy(tostring(cToolBox.alloc():init()):match("^<cToolBox: "), "alloc():init() makes an instance")
check.truthy(tostring(cToolBox:new()):match("^<cToolBox: "), "new also works with ':'")

-- Operations exist only in the kind their table gives.
local work = fs.fresh("kinds")
check.eq(fh:hCreateDirectory_(work .. "/a"), "OK", "instance operation on an instance")
check.eq(cNSFileHandling.hCopyFileTo__(work .. "/a", work .. "/b"), "OK", "class operation on the class")
check.eq(cNSFileHandling:hCopyFileTo__(work .. "/a", work .. "/c"), "OK", "class operation with ':'")
check.raises("^NSInvalidArgumentException: %+%[cNSFileHandling hMoveFileTo::%]: unrecognized selector sent to class",
  "instance operation on the class", cNSFileHandling.hMoveFileTo__, work .. "/a", work .. "/d")
check.raises("^NSInvalidArgumentException: %-%[cNSFileHandling hCopyFileTo::%]: unrecognized selector sent to instance",
  "class operation on an instance", function() return fh:hCopyFileTo__(work .. "/a", work .. "/d") end)
check.raises("unrecognized selector", "unknown operation", function() return fh:hNoSuchThing_(1) end)
check.raises("^NSInvalidArgumentException: %-%[cNSFileHandling hCopyFileTo::%]: unrecognized selector",
  "class operation on an instance, without ':'", function() return fh.hCopyFileTo__(work .. "/a", work .. "/d") end)
check.raises("unrecognized selector", "a toolbox operation on the wrong class",
  function() return cToolBox.new():hCreateDirectory_(work .. "/e") end)
check.falsy(fs.exists(work .. "/d") or fs.exists(work .. "/e"), "nothing happens on a wrong kind")

-- Wrong argument kinds raise platform errors that pcall catches.
check.raises("^NSInvalidArgumentException", "a number where a path is needed", cNSFileHandling.hCopyFileTo__, 12, work .. "/x")
check.raises("^NSInvalidArgumentException", "text where an array of URLs is needed",
  function() return fh:hDeleteFiles_("not an array") end)
check.raises("^NSInvalidArgumentException", "text inside the array of URLs",
  function() return fh:hDeleteFiles_({ work .. "/a" }) end)
check.raises("^NSInvalidArgumentException", "too many arguments", cNSFileHandling.hCopyFileTo__, "a", "b", "c")
check.raises("^NSInvalidArgumentException", "a function has no object form", cNSFileHandling.hCopyFileTo__, print, "b")
check.raises("must be an integer", "text for an int argument", NSData.dataWithBytes_length_, "abc", "2")
check.raises("must be an integer", "a fraction for an int argument", NSData.dataWithBytes_length_, "abc", 1.5)
check.raises("32%-bit", "an int argument out of range", NSNumber.numberWithInt_, 2 ^ 31)
check.raises("^NSInvalidArgumentException", "an instance operation without its receiver", fh.hCreateDirectory_, work .. "/f")
check.truthy(fs.is_dir(work .. "/a"), "a caught error leaves the script running")

-- Values in and out.
check.eq(NSNumber.numberWithInt_(7.0), 7, "an integral float is an int argument; a number comes back as a Lua integer")
check.eq(math.type(NSNumber.numberWithInt_(-3)), "integer", "integers stay integers")
check.eq(NSNumber.numberWithDouble_(2.5), 2.5, "a fraction comes back as a float")
check.eq(NSNumber.numberWithBool_(true), true, "a boolean number comes back as a boolean")
check.eq(NSMutableString.stringWithString_("x"):className(), "NSMutableString", "mutable text stays a proxy")
local m = NSMutableString.stringWithString_("ab")
local same = m
m:appendString_("c")
check.eq(tostring(same), "abc", "a mutable text changes in place")
check.eq(m:length(), 3, "length of a mutable text")
check.eq(NSString.stringWithString_(m), "abc", "a mutable text passes as text")

-- Strings round-trip, bytes that are not UTF-8 included.
local odd = "caf\xC3\xA9 \xFF\xFE \xED\xA0\x80"
check.eq(NSString.stringWithString_(odd), odd, "text round-trips byte for byte")
check.eq(NSString.stringWithString_("\xF0\x9F\x98\x80"):len(), 4, "UTF-8 stays UTF-8")
check.eq(NSMutableString.stringWithString_("\xF0\x9F\x98\x80"):length(), 2, "lengths are UTF-16 units")

-- nil is null, in any position.
check.eq(cNSFileHandling.hCopyFileTo__(nil, work .. "/g"), "Failed", "nil first argument is null")
check.eq(cNSFileHandling.hCopyFileTo__(work .. "/a"), "Failed", "a missing argument is null")

-- Arrays: Lua sequences in, sequences of converted values out.
local d1 = NSData.dataWithBytes_length_("hello", 5)
check.eq(d1:length(), 5, "data length")
check.truthy(d1:isEqualToData_(NSData.dataWithBytes_length_("hello!", 5)), "equal data")
check.falsy(d1:isEqualToData_(NSData.dataWithBytes_length_("hello", 4)), "unequal data")
check.raises("^NSRangeException", "a length beyond the bytes", NSData.dataWithBytes_length_, "abc", 4)
fs.write(work .. "/bytes", "\0\1\2\255")
check.eq(NSData.dataWithContentsOfFile_(work .. "/bytes"):length(), 4, "data from a file")
check.eq(NSData.dataWithContentsOfFile_(work .. "/missing"), nil, "no data from a missing file")
local args = NSProcessInfo:processInfo():arguments()
check.eq(type(args), "table", "an array comes back as a sequence")
check.eq(args[2], arg[0], "its elements are converted")

-- URLs and other objects are proxies with their selectors.
local u = NSURL.fileURLWithPath_(work .. "/a")
check.eq(tostring(u), "file://" .. work .. "/a/", "a folder's file URL ends in /")
check.eq(u:path(), work .. "/a", "path of a file URL")
check.eq(u:absoluteString(), tostring(u), "absoluteString")
local spaced = NSURL.fileURLWithPath_("/tmp/a b/\xFF.jpg")
check.eq(spaced:absoluteString(), "file:///tmp/a%20b/%FF.jpg", "file URLs escape what needs it")
check.eq(spaced:path(), "/tmp/a b/\xFF.jpg", "and give it back")
check.eq(NSURL.URLWithString_("file:///tmp/x%20y"):path(), "/tmp/x y", "URL from text")
check.eq(NSURL.URLWithString_("not a url"), nil, "invalid URL text gives nothing")
check.truthy(NSURL.URLWithString_("file:///a") == NSURL.URLWithString_("file:///a"), "equal URLs compare equal")
local t = NSDate.dateWithTimeIntervalSince1970_(86400)
check.eq(tostring(t), "1970-01-02 00:00:00 +0000", "date description")
check.eq(t:timeIntervalSince1970(), 86400, "date value")
check.truthy(NSDate.date():timeIntervalSince1970() > 1.7e9, "now")
fs.write(work .. "/pic.png", check.tiny_png)
fs.write(work .. "/not-an-image.png", "\137PNG")
check.truthy(NSImage.alloc():initWithContentsOfFile_(work .. "/pic.png"), "an image from a file")
check.eq(NSImage.alloc():initWithContentsOfFile_(work .. "/none.png"), nil, "no image from a missing file")
check.eq(NSImage.alloc():initWithContentsOfFile_(work .. "/not-an-image.png"), nil, "no image from bytes that hold none")

-- Script classes on ASSuperclass; the sheet handler is optional.
local Plain = ASSuperclass:subclass("PlainScriptClass")
function Plain:greet_(who) return "hello " .. who end
local p = Plain.new()
check.eq(p:greet_("you"), "hello you", "a script class without the sheet handler is valid")
check.truthy(p:conformsToProtocol_("ASSheetProtocol"), "it adopts ASSheetProtocol")
check.falsy(p:respondsToSelector_("sheetDidEnd:returnCode:contextInfo:"), "and lacks the optional handler")
local Sheet = Plain:subclass("SheetScriptClass")
function Sheet:sheetDidEnd_returnCode_contextInfo_(alert, code, context) self.code = code end
local s = Sheet.alloc():init()
check.truthy(s:respondsToSelector_("sheetDidEnd:returnCode:contextInfo:"), "a subclass with the handler")
check.eq(s:greet_("all"), "hello all", "methods are inherited")
check.truthy(s:isKindOfClass_(Plain), "isKindOfClass")
check.eq(s:className(), "SheetScriptClass", "className")
check.raises("^NSInvalidArgumentException", "a script object is not a platform object",
  cNSFileHandling.hCopyFileTo__, s, "x")

-- Scheduled work runs after the script, on the loop.
_G.scheduled_ran = false
function Plain:later_(v) _G.scheduled_ran = v end
p:performSelector_withObject_afterDelay_("later:", "done", 0)
check.eq(_G.scheduled_ran, false, "scheduled work waits for the loop")

check.done()

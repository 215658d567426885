-- The bridge's prelude: script classes are tables whose instances are
-- tables, so they are made in Lua. It runs once per script state with the
-- bridge's native helpers as its argument, and answers the class table and
-- the maker of subclasses of native classes.
local native = ...
local classes = {}
local Base = {}

local function selector_key(sel) return (tostring(sel):gsub(":", "_")) end

local function lookup(cls, key)
  local c = cls
  while c do
    local v = rawget(c, key)
    if v ~= nil then return v end
    c = rawget(c, "__super")
  end
  return Base[key]
end

local function native_root(cls)
  local c = cls
  while rawget(c, "__super") do c = rawget(c, "__super") end
  return rawget(c, "__native")
end

local define

local function instantiate(cls)
  for _, sel in ipairs(native.required(native_root(cls))) do
    if type(lookup(cls, selector_key(sel))) ~= "function" then
      error("NSInvalidArgumentException: " .. rawget(cls, "__name") .. " does not implement the required " .. sel, 3)
    end
  end
  return setmetatable({}, rawget(cls, "__instance_mt"))
end

local class_mt = {
  __index = function(cls, key)
    if key == "new" then return function() return instantiate(cls):init() end end
    if key == "alloc" then return function() return instantiate(cls) end end
    if key == "subclass" then
      return function(a, b) return define(cls, nil, rawequal(a, cls) and b or a) end
    end
    return lookup(cls, key)
  end,
  __tostring = function(cls) return rawget(cls, "__name") end,
}

define = function(super, native_class, name)
  if type(name) ~= "string" or name == "" then
    error("NSInvalidArgumentException: a script class needs a name", 3)
  end
  if classes[name] then error("NSInvalidArgumentException: a class named " .. name .. " exists already", 3) end
  local cls = { __name = name, __super = super, __native = native_class }
  cls.__instance_mt = {
    __ib_script_object = true,
    __class = cls,
    __index = function(_, key) return lookup(cls, key) end,
    __tostring = function(o)
      local mt = getmetatable(o)
      setmetatable(o, nil)
      local addr = tostring(o):match("0x%x+") or "?"
      setmetatable(o, mt)
      return "<" .. name .. ": " .. addr .. ">"
    end,
  }
  setmetatable(cls, class_mt)
  classes[name] = cls
  if rawget(_G, name) == nil then rawset(_G, name, cls) end
  return cls
end

local function class_of(o) return getmetatable(o).__class end

function Base:init() return self end
function Base:className() return rawget(class_of(self), "__name") end
function Base:description() return tostring(self) end
function Base:isEqual_(o) return rawequal(self, o) end
function Base:respondsToSelector_(sel) return type(lookup(class_of(self), selector_key(sel))) == "function" end
function Base:conformsToProtocol_(p) return native_root(class_of(self)):conformsToProtocol_(p) end
function Base:isKindOfClass_(c)
  local k = class_of(self)
  while k do
    if rawequal(k, c) then return true end
    k = rawget(k, "__super")
  end
  return false
end
function Base:performSelector_(sel) return self[selector_key(sel)](self) end
function Base:performSelector_withObject_(sel, o) return self[selector_key(sel)](self, o) end
function Base:performSelector_withObject_afterDelay_(sel, o, delay)
  local key = selector_key(sel)
  native.schedule(tonumber(delay) or 0, function() self[key](self, o) end)
end

return {
  classes = classes,
  native_subclass = function(native_class)
    return function(a, b) return define(nil, native_class, rawequal(a, native_class) and b or a) end
  end,
}
